/*
 * Turns a byte stream that arrives in chunks of any size into whole frames. push moves one cursor
 * through each chunk. It first completes the header, which is held in header_ and counted by
 * headerBytes_. acceptHeader then checks that header and records the type, the reserved field and
 * pendingLength_. After that, payload bytes are appended to pending_ until the announced length is
 * reached; the frame is handed to the caller and reset clears everything for the next header.
 * State persists between calls, so a header or payload cut by a chunk boundary resumes on the next
 * push.
 */
#include "wire/frame_decoder.h"

#include <algorithm>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {

int FrameDecoder::push(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames,
                       std::string& errorText) {
  std::size_t pos = 0;
  const std::size_t size = bytes.size();
  while (pos < size) {
    if (headerBytes_ < kFrameHeaderSize) {
      // This fast path is taken only when no header bytes are held yet; a header already partly
      // buffered must be finished by the branch below.
      if (headerBytes_ == 0 && size - pos >= kFrameHeaderSize) {
        // A whole header in this chunk: check it in place and, when the payload is here
        // as well, copy it once straight into the frame without buffering.
        const auto header = bytes.subspan(pos, kFrameHeaderSize);
        if (!acceptHeader(header, errorText)) {
          reset();
          return kProtocolError;
        }
        pos += kFrameHeaderSize;
        std::copy(header.begin(), header.end(), header_.begin());
        headerBytes_ = kFrameHeaderSize;
        // Reserve only when the payload runs past this chunk; otherwise the single insert below
        // copies it all at once.
        if (size - pos < pendingLength_) {
          pending_.payload.reserve(pendingLength_);
        }
      } else {
        const std::size_t take = std::min(kFrameHeaderSize - headerBytes_, size - pos);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), take,
                    header_.begin() + static_cast<std::ptrdiff_t>(headerBytes_));
        headerBytes_ += take;
        pos += take;
        // The chunk ended mid-header, so the partial header is kept for the next push.
        if (headerBytes_ < kFrameHeaderSize) {
          break;
        }
        if (!acceptHeader(header_, errorText)) {
          reset();
          return kProtocolError;
        }
        // Exactly the announced size: the decoder never holds more than one frame.
        pending_.payload.reserve(pendingLength_);
      }
    }
    // A zero-length payload gives take 0 and completes at once, so an empty frame is emitted right
    // after its header even at the end of a chunk.
    const std::size_t take =
        std::min<std::size_t>(pendingLength_ - pending_.payload.size(), size - pos);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    pending_.payload.insert(pending_.payload.end(), from, from + static_cast<std::ptrdiff_t>(take));
    pos += take;
    if (pending_.payload.size() == pendingLength_) {
      // Moving leaves pending_ in an unspecified state, so reset must run before the next header
      // writes into it.
      frames.push_back(std::move(pending_));
      reset();
    }
  }
  // This tests the caller's whole list, so a list passed in non-empty yields kFrames even when
  // this call added nothing.
  return frames.empty() ? kNothing : kFrames;
}

bool FrameDecoder::acceptHeader(std::span<const std::uint8_t> header, std::string& errorText) {
  const std::uint32_t length = readBigEndian32(header, 0);
  const std::uint8_t type = header[5];
  // Version is tested before type, so a header bad in both reports the version.
  if (header[4] != kProtocolVersion) {
    errorText = "unsupported protocol version";
    return false;
  }
  if (!isValidType(type)) {
    errorText = "unknown message type";
    return false;
  }
  // The limit is inclusive and depends on the type; pending_ and pendingLength_ are written only
  // after all three checks pass.
  if (length > payloadLimit(type)) {
    errorText = "payload exceeds message limit";
    return false;
  }
  pending_.type = type;
  pending_.reserved = readBigEndian16(header, 6);
  pendingLength_ = length;
  return true;
}

void FrameDecoder::reset() {
  headerBytes_ = 0;
  pendingLength_ = 0;
  // Replacing pending_ also drops its payload capacity, so reservedBytes falls back to the fixed
  // header size.
  pending_ = Frame{};
}

std::size_t FrameDecoder::bufferedBytes() const { return headerBytes_ + pending_.payload.size(); }

std::size_t FrameDecoder::reservedBytes() const {
  return header_.size() + pending_.payload.capacity();
}

}  // namespace lumaro::remote::wire
