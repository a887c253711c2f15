// Reads an InputEvent as the Host does. Whatever reads must write back (the Viewer's way)
// to a text that reads the same, and the injector fed with it never hands the platform a
// step outside its ranges nor leaves anything pressed after a reset.
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

#include "input/input_event_json.h"
#include "input/input_injector.h"

using namespace lumaro::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NativeInput event;
  try {
    event = parseInputEvent({data, size});
  } catch (const std::exception&) {
    return 0;
  }
  const std::string written = inputEventJson(event);
  const NativeInput again =
      parseInputEvent({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
  if (!(again == event)) std::abort();

  std::set<std::pair<int, int>> pressed;
  {
    InputInjector injector([&](std::span<const InjectionStep> steps) {
      for (const InjectionStep& step : steps) {
        switch (step.kind) {
          case InjectionKind::Move:
            if (step.x < 0 || step.x > kAbsoluteMax || step.y < 0 || step.y > kAbsoluteMax) {
              std::abort();
            }
            break;
          case InjectionKind::Wheel:
            if (step.y < -1200 || step.y > 1200 || step.y == 0) std::abort();
            break;
          case InjectionKind::Button:
          case InjectionKind::Key: {
            if (step.kind == InjectionKind::Button && step.code > 2) std::abort();
            const std::pair<int, int> id{static_cast<int>(step.kind), step.code};
            if (step.down) {
              pressed.insert(id);
            } else if (pressed.erase(id) == 0) {
              std::abort();  // a release of something never pressed
            }
            break;
          }
        }
      }
    });
    const std::uint64_t epoch = event.epoch == 0 ? 1 : event.epoch;
    injector.authorize(epoch);
    injector.apply(withEpoch(event, epoch));
    injector.apply(withEpoch(event, epoch));
  }
  if (!pressed.empty()) std::abort();
  return 0;
}
