// Parses the input as a JSON document and reads every value through every accessor and
// the control-message readers. Only the one schema error may escape; every decoded string
// must survive the JSON string writer and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "wire/control_messages.h"
#include "wire/json_reader.h"
#include "wire/json_writer.h"
#include "wire/wire_error.h"

using namespace lumaro::remote::wire;

namespace {

template <typename Fn>
void expectSchemaErrorOrNothing(Fn&& fn) {
  try {
    fn();
  } catch (const WireError&) {
  }
}

// Escapes can grow a text (a two-byte \n becomes \u000a), so only a written string that
// still fits one document is read back.
void roundTrip(const std::string& text) {
  const std::string written = jsonString(text);
  if (written.size() <= kMaxJsonDocumentBytes && parseJson(written).text != text) std::abort();
}

void walk(const JsonValue& value, int depth) {
  if (depth > kMaxJsonDepth) std::abort();
  expectSchemaErrorOrNothing([&] { value.asUnsigned(std::numeric_limits<std::uint64_t>::max()); });
  expectSchemaErrorOrNothing([&] { value.asUnsigned(3); });
  expectSchemaErrorOrNothing([&] {
    value.asSigned(std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max());
  });
  expectSchemaErrorOrNothing([&] { value.asSigned(-5, 5); });
  expectSchemaErrorOrNothing([&] { value.asDouble(); });
  expectSchemaErrorOrNothing([&] { value.asBool(); });
  expectSchemaErrorOrNothing([&] { value.optionalMember("deviceId"); });
  expectSchemaErrorOrNothing([&] { readHelloIdentity(value); });
  expectSchemaErrorOrNothing([&] { readConsentResult(value); });
  expectSchemaErrorOrNothing([&] { readPairingProof(value); });
  if (value.kind == JsonValue::Kind::String) {
    const std::string& text = value.asString(kMaxJsonDocumentBytes);
    roundTrip(text);
  }
  for (const auto& item : value.items) walk(item, depth + 1);
  for (const auto& [name, member] : value.members) {
    roundTrip(name);
    walk(member, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  JsonValue root;
  try {
    root = parseJson(document);
  } catch (const WireError&) {
    // Whatever fails to parse: the writer must refuse it too when it is not UTF-8.
    expectSchemaErrorOrNothing([&] { jsonString(document); });
    return 0;
  }
  walk(root, 0);
  return 0;
}
