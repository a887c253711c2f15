#pragma once

#include <cstdint>
#include <string>

namespace lumaro::remote {

// A copy of the Host session's protocol state, handed to the video and audio
// workers so they can check the session without touching the session's lock.
// Same fields, order and widths as the session's protocol state machine.
struct SessionSnapshot {
  std::uint8_t role = 0;   // 0 none, 1 Host, 2 Viewer
  std::uint8_t state = 0;  // 5 = Consented
  std::uint8_t streamPhase = 0;
  std::uint8_t inputState = 0;
  std::uint32_t requested = 0;  // capability bits: 1 view, 2 control
  std::uint32_t granted = 0;
  bool secured = false;
  bool paired = false;
  std::string peerId;
  std::string reason;
};

}  // namespace lumaro::remote
