#pragma once

#include "wire/frame.h"
#include "wire/protocol_state.h"

namespace lumaro::remote {

// What the running control loop does with a message it read.
enum class ControlAction {
  CursorShape,  // Viewer: show the Host's cursor
  FrameSize,    // Host: pass the Viewer's window size to the FrameSize handler
  InputEvent,   // Host: inject (once the video stream is up)
  InputReset,   // Host: release every held key and button
  Ping,         // answer with a Pong
  Pong,         // liveness and round-trip time
  Disconnect,   // the peer ends the session
};

// Which messages a running control session accepts, by its role: cursor shapes
// only reach a Viewer, input and FrameSize only a Host, FrameSize only when the
// Host has a handler for it; the handshake and media types never. Checks the
// header-level rules (FrameSize reserved field, empty InputReset, 8-byte Ping and
// Pong tokens); payload contents are parsed by the handler.
// Raises std::runtime_error with the designed text of the refusal.
ControlAction classifyControlMessage(wire::ProtocolRole role, const wire::Frame& frame,
                                     bool hasFrameSizeHandler);

}  // namespace lumaro::remote
