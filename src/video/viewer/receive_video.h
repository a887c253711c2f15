#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "logging/buffered_logger.h"
#include "net/socket.h"
#include "video/video_offer.h"
#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

using ImageCallback = std::function<void(std::shared_ptr<const BgraImage>)>;

// The receive buffer the Viewer asks for on its video socket (the kernel doubles it for
// its bookkeeping). Pictures the Viewer has not read yet wait here, and a full buffer
// closes the TCP window, so this bounds that delay: with the Host's unsent limit about
// 0.3 s at 4.8 Mbit/s, and the Host's sends slow down about a second after a Viewer
// falls behind (bench/video_queue_bench), within the 1-2 s in which the bitrate
// controller must feel it. It still covers the bandwidth-delay product of a LAN
// (1 Gbit/s at 1 ms), far above the stream's 12 Mbit/s at most. Below the default
// net.core.rmem_max (208 KiB), so the request is honoured without privileges. Set
// before connecting: the TCP window scale is agreed in the handshake.
inline constexpr int kVideoReceiveBufferBytes = 128 * 1024;

// The Viewer's end of the plain video connection. Connects to the offered port on
// the control connection's peer, over the control connection's interface and from
// its local address, proves the token, then reads frames and hands each decoded
// picture to onImage until stop is requested (then it returns) or an error is
// raised (std::runtime_error with the designed text: "Connection timeout" when no
// picture was produced for 15 s, "Peer disconnected", the receiver's texts, ...).
// Runs on the calling thread, which owns the decoder and converter; onImage and
// onConnected (may be empty) are called on it. The control socket is not owned.
void receiveVideo(const Socket& controlSocket, const VideoOffer& offer, std::stop_token stop,
                  const ImageCallback& onImage, const std::function<void()>& onConnected,
                  const std::shared_ptr<BufferedLogger>& logger);

}  // namespace lumaro::remote
