/*
 * Converts NativeInput events to and from the JSON text of an input message. inputEventJson builds
 * the text by appending epoch, type and the fields that type uses. readInputEvent reads them back
 * through the JsonValue accessors, refusing coordinates outside 0..1, unknown types and a zero
 * click count. parseInputEvent is the byte-level entry that parses the payload first.
 */
#include "input/input_event_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

constexpr const char* kOutsideDisplay = "HID coordinate outside display";
constexpr const char* kUnknownType = "Unknown HID event type";
// Upper bound passed to asString for the type member; the longest accepted type, "button" or
// "scroll", has 6 bytes.
constexpr std::size_t kMaxTypeBytes = 16;

// C's "%.17g": std::to_chars in general form at precision 17 is exactly that, and it
// never consults the locale.
void appendDouble(std::string& out, double value) {
  // NaN and infinity have no JSON number form, so they are refused with the same text as an
  // out-of-range coordinate.
  if (!std::isfinite(value)) throw std::invalid_argument(kOutsideDisplay);
  std::array<char, 32> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 17);
  out.append(text.data(), result.ptr);
}

void appendPosition(std::string& out, const NativeInput& event) {
  out += ",\"x\":";
  appendDouble(out, event.x);
  out += ",\"y\":";
  appendDouble(out, event.y);
}

const char* boolText(bool value) { return value ? "true" : "false"; }

double readCoordinate(const wire::JsonValue& message, std::string_view name) {
  const double value = message.member(name).asDouble();
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(value >= 0.0 && value <= 1.0)) throw std::runtime_error(kOutsideDisplay);
  return value;
}

std::int32_t readInt32(const wire::JsonValue& message, std::string_view name) {
  // asSigned is given the int32 limits as its bounds, so the cast to int32_t matches the range
  // requested.
  return static_cast<std::int32_t>(message.member(name).asSigned(
      std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::string inputEventJson(const NativeInput& event) {
  // The epoch comes first for every type, then the type tag, then that type's own fields.
  std::string out = "{\"epoch\":" + std::to_string(event.epoch);
  switch (event.type) {
    case kInputMove:
      out += ",\"type\":\"move\"";
      appendPosition(out, event);
      break;
    case kInputButton:
      out += ",\"type\":\"button\"";
      appendPosition(out, event);
      out += ",\"button\":" + std::to_string(event.button);
      out += ",\"clickCount\":" + std::to_string(event.clickCount);
      out += ",\"down\":";
      out += boolText(event.down);
      break;
    case kInputKey:
      out += ",\"type\":\"key\",\"keyCode\":" + std::to_string(event.keyCode);
      out += ",\"flags\":" + std::to_string(event.flags);
      out += ",\"down\":";
      out += boolText(event.down);
      break;
    case kInputScroll:
      // Scroll reuses the x and y keys for integer amounts rather than a 0..1 position;
      // readInputEvent reads them with readInt32 accordingly.
      out += ",\"type\":\"scroll\",\"x\":" + std::to_string(event.scrollX);
      out += ",\"y\":" + std::to_string(event.scrollY);
      break;
    default:
      // An unknown type raises std::invalid_argument when writing but std::runtime_error when
      // reading, with the same text.
      throw std::invalid_argument(kUnknownType);
  }
  out += '}';
  return out;
}

NativeInput readInputEvent(const wire::JsonValue& message) {
  NativeInput event;
  event.epoch = message.member("epoch").asUnsigned(std::numeric_limits<std::uint64_t>::max());
  // The type is read before any type-specific member, so it decides which members are required; a
  // key message needs no x or y.
  const std::string& type = message.member("type").asString(kMaxTypeBytes);
  if (type == "move" || type == "button") {
    event.type = type == "move" ? kInputMove : kInputButton;
    event.x = readCoordinate(message, "x");
    event.y = readCoordinate(message, "y");
    if (event.type == kInputButton) {
      // Each asUnsigned bound matches the field it fills: kButtonMiddle for the button, 255 for
      // the uint8_t click count, 65535 for the uint16_t key code.
      event.button = static_cast<std::uint8_t>(message.member("button").asUnsigned(kButtonMiddle));
      event.down = message.member("down").asBool();
      event.clickCount = static_cast<std::uint8_t>(message.member("clickCount").asUnsigned(255));
      // Zero lies within asUnsigned's 0..255 bounds, so it is refused separately here.
      if (event.clickCount == 0) throw std::runtime_error("HID click count is zero");
    }
  } else if (type == "key") {
    event.type = kInputKey;
    event.keyCode = static_cast<std::uint16_t>(message.member("keyCode").asUnsigned(65535));
    event.flags = message.member("flags").asUnsigned(std::numeric_limits<std::uint64_t>::max());
    event.down = message.member("down").asBool();
  } else if (type == "scroll") {
    event.type = kInputScroll;
    event.scrollX = readInt32(message, "x");
    event.scrollY = readInt32(message, "y");
  } else {
    throw std::runtime_error(kUnknownType);
  }
  return event;
}

NativeInput parseInputEvent(std::span<const std::uint8_t> payload) {
  // Parses the bytes into a JSON value, then reads the event from it.
  return readInputEvent(wire::parseJson(payload));
}

}  // namespace lumaro::remote
