#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "input/native_input.h"
#include "wire/json_value.h"

namespace lumaro::remote {

// The InputEvent payload (message type 48), written without spaces in exactly this order,
// doubles as C's "%.17g" in the classic locale (0.5, 1, 0.10000000000000001):
//   move    {"epoch":E,"type":"move","x":X,"y":Y}
//   button  {"epoch":E,"type":"button","x":X,"y":Y,"button":B,"clickCount":C,"down":true}
//   key     {"epoch":E,"type":"key","keyCode":K,"flags":F,"down":false}
//   scroll  {"epoch":E,"type":"scroll","x":SX,"y":SY}   (scrollX, scrollY as integers)
// Raises std::invalid_argument "Unknown HID event type" for another type and
// "HID coordinate outside display" for a move or button position that is not a finite
// number (the window clamps positions into [0, 1]). Any thread.
std::string inputEventJson(const NativeInput& event);

// The Host's reading of an InputEvent object. Members not named for the type are not
// read. Raises wire::WireError "Invalid JSON value/schema" for a missing member, a wrong
// kind or a number out of range (epoch and flags up to 2^64 - 1, type at most 16 bytes,
// button at most 2, clickCount at most 255, keyCode at most 65535, scroll amounts within
// signed 32 bits), and std::runtime_error "HID coordinate outside display" (x or y
// outside [0, 1]), "HID click count is zero" and "Unknown HID event type". A move gets
// clickCount 1 and down false.
NativeInput readInputEvent(const wire::JsonValue& message);

// parseJson of the payload (its limits and text), then readInputEvent.
NativeInput parseInputEvent(std::span<const std::uint8_t> payload);

}  // namespace lumaro::remote
