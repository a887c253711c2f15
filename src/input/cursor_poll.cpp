/*
 * Builds a CursorShape payload from each capture and returns it only when its bytes differ from
 * the last payload returned. An unreadable capture, or an encoding error thrown by
 * encodeCursorPng, leaves lastSent_ unchanged.
 */
#include "input/cursor_poll.h"

#include <utility>

#include "input/cursor_png.h"

namespace lumaro::remote {

CursorPoll::CursorPoll(std::unique_ptr<CursorCapture> capture) : capture_(std::move(capture)) {}

std::optional<std::vector<std::uint8_t>> CursorPoll::poll() {
  const std::optional<CursorImage> image = capture_->capture();
  if (!image) return std::nullopt;
  const wire::CursorShapePacket shape = encodeCursorPng(*image);
  std::vector<std::uint8_t> payload =
      wire::buildCursorShape(shape.widthMilli, shape.heightMilli, shape.hotSpotXMilli,
                             shape.hotSpotYMilli, shape.imageWidth, shape.imageHeight, shape.png);
  // The whole payload is compared, so a hot-spot change with identical pixels still goes out.
  // lastSent_ starts empty, and a built payload is taken to never equal an empty vector, so the
  // first readable capture is sent.
  if (payload == lastSent_) return std::nullopt;
  lastSent_ = payload;
  return payload;
}

}  // namespace lumaro::remote
