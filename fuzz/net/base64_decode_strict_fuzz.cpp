// Any text into the strict Base64 decoder (the video and audio tokens arrive this way):
// no crash; what it accepts is canonical, so encoding the bytes gives back exactly the
// text; and the same bytes taken as data survive an encode and a strict decode.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "net/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaro::remote;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = base64DecodeStrict(text);
  if (decoded) {
    if (base64Encode(*decoded) != text) std::abort();
    if (decoded->size() != size / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0))
      std::abort();
  }
  const auto bytes = std::span<const std::uint8_t>(data, size);
  const auto again = base64DecodeStrict(base64Encode(bytes));
  if (!again || again->size() != size || !std::equal(again->begin(), again->end(), data)) {
    std::abort();
  }
  return 0;
}
