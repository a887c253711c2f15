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

// The Viewer's end of the plain video connection. Connects to the offered port on
// the control connection's peer, over the control connection's interface and from
// its local address, proves the token, then reads frames and hands each decoded
// picture to onImage until stop is requested (then it returns) or an error is
// raised (std::runtime_error with the designed text: "Connection timeout" when no
// picture was produced for 15 s, "Peer disconnected", the receiver's texts, ...).
// Runs on the calling thread, which owns the decoder and converter; onImage and
// onConnected (may be empty) are called on it. The control socket is not owned.
void receiveVideo(SocketHandle controlSocket, const VideoOffer& offer, std::stop_token stop,
                  const ImageCallback& onImage, const std::function<void()>& onConnected,
                  const std::shared_ptr<BufferedLogger>& logger);

}  // namespace lumaro::remote
