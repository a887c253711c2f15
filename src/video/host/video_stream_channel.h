#pragma once

#include <cstdint>
#include <stop_token>

#include "net/network_kind.h"
#include "video/h264_access_unit.h"
#include "video/host/session_snapshot.h"

namespace lumaro::remote {

// The side of the video connection the streaming loop uses. PlainVideoChannel
// is the product's (see plain_video_channel.h for the contract and the texts);
// unit tests of the loop pass their own.
class VideoStreamChannel {
 public:
  virtual ~VideoStreamChannel() = default;

  // Waits for the Viewer's connection and proves it; session thread or the
  // streaming thread before the first send.
  virtual void accept(const SessionSnapshot& snapshot, std::stop_token stop) = 0;

  // Sends one access unit (with its configuration when that changed); raises
  // "Video cancelled" when stop is requested while it waits.
  virtual void sendAccessUnit(const H264AccessUnit& unit, std::stop_token stop) = 0;

  // Ends every wait; any thread. Returns whether the channel was open.
  virtual bool close() = 0;

  virtual NetworkKind networkKind() const = 0;
  virtual std::uint32_t interfaceIndex() const = 0;
};

}  // namespace lumaro::remote
