/*
 * Wraps a platform H264 encoder backend. The constructors pick the first candidate that opens and
 * passes a probe encode of a black picture, which must give an IDR with SPS/PPS. Each encode fills
 * the backend's own NV12 picture and decides whether an IDR is forced. It then runs the backend
 * call on an EncoderCallThread within its time limit, and normalizes and checks the output.
 * Parameter sets are kept from the stream or from the backend's sequence header and attached to
 * every unit. Once a call is abandoned, encodes throw, setBitrate refuses and inputPicture hands
 * out a separate vector, so the stuck backend is not touched again.
 */
#include "video/host/h264_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "video/access_unit_normalizer.h"

namespace lumaro::remote {
namespace {

// Caps on the backend's sequence header, which is ignored when larger, and on the stored parameter
// sets, which fail the encode when larger.
constexpr std::size_t kMaxSequenceHeaderBytes = 65'536;
constexpr std::size_t kMaxParameterSetBytes = 262'144;

std::string sizeText(const EncoderInfo& info) {
  return std::to_string(info.width) + "x" + std::to_string(info.height);
}

}  // namespace

// Hardware candidates come first unless forceSoftware is set, then software ones; the text of the
// last rejection goes into the thrown error.
H264Encoder::H264Encoder(VideoSize size, bool forceSoftware, EncoderLog log)
    : log_(std::move(log)), openBackend_(platform::openH264EncoderBackend) {
  requireH264Size(size.width, size.height);
  info_.width = size.width;
  info_.height = size.height;
  if (!forceSoftware) {
    select(platform::h264EncoderCandidates(true));
  }
  if (!backend_) {
    select(platform::h264EncoderCandidates(false));
  }
  if (!backend_) {
    throw std::runtime_error("No H264 Main encoder passed " + sizeText(info_) + ": " + lastError_);
  }
}

H264Encoder::H264Encoder(VideoSize size,
                         const std::vector<platform::H264EncoderCandidate>& candidates,
                         EncoderLog log)
    : H264Encoder(size, candidates, std::move(log), platform::openH264EncoderBackend) {}

// Tries the given candidates once, in order, with an injectable opener.
H264Encoder::H264Encoder(VideoSize size,
                         const std::vector<platform::H264EncoderCandidate>& candidates,
                         EncoderLog log, BackendOpener openBackend)
    : log_(std::move(log)), openBackend_(std::move(openBackend)) {
  requireH264Size(size.width, size.height);
  info_.width = size.width;
  info_.height = size.height;
  select(candidates);
  if (!backend_) {
    throw std::runtime_error("No H264 Main encoder passed " + sizeText(info_) + ": " + lastError_);
  }
}

H264Encoder::~H264Encoder() { release(); }

void H264Encoder::select(const std::vector<platform::H264EncoderCandidate>& candidates) {
  for (const platform::H264EncoderCandidate& candidate : candidates) {
    if (tryCandidate(candidate)) return;
  }
}

bool H264Encoder::tryCandidate(const platform::H264EncoderCandidate& candidate) {
  // Clears whatever an earlier, rejected candidate left, so each attempt starts with no backend,
  // counters or parameter sets.
  release();
  try {
    backend_ = openBackend_(
        candidate, platform::H264EncoderSettings{info_.width, info_.height, info_.bitrate});
    // Each backend gets a fresh call thread, so an abandonment by an earlier candidate does not
    // block this one.
    calls_ = std::make_unique<EncoderCallThread>();
    info_.hardware = candidate.hardware;
    info_.name = backend_->name().empty() ? "Media Foundation H264" : backend_->name();

    // The probe proves the whole contract once before the stream depends on it.
    const std::size_t lumaBytes = std::size_t{info_.width} * info_.height;
    // Black in NV12: luma 16, chroma 128. For 64x48 that is 3072 luma bytes in a 4608-byte vector.
    std::vector<std::uint8_t> black(lumaBytes * 3 / 2, 128);
    std::fill_n(black.begin(), lumaBytes, std::uint8_t{16});
    // Goes through the normal path, so finish stores the parameter sets and inputCount_ becomes 1.
    // Only outputCount_ is reset below, so the backend's input index keeps counting from 1.
    const H264AccessUnit probe = encode(black, 0);
    if (!probe.idr || storedParameterSets_.empty()) {
      throw std::runtime_error("Encoder probe needs SPS/PPS and IDR");
    }
  } catch (const std::exception& e) {
    lastError_ = e.what();
    log("H264 candidate rejected: " + lastError_);
    release();
    return false;
  }
  // The first real picture is an IDR again; the probe's parameter sets stay.
  outputCount_ = 0;
  log("H264 encoder ready: " + info_.name + " hardware=" + (info_.hardware ? "yes" : "no") +
      " native=" + sizeText(info_));
  return true;
}

void H264Encoder::release() {
  // The call thread first: it lets go of an idle backend, or leaves an abandoned call
  // holding its own reference.
  calls_.reset();
  backend_.reset();
  inputCount_ = 0;
  outputCount_ = 0;
  lastIdrCount_ = 0;
  lastIdrPtsNs_ = 0;
  storedParameterSets_.clear();
}

// An IDR is forced on the first output, after kIdrPictureInterval outputs since the last IDR, or
// after kIdrTimeIntervalNs of presentation time. A ptsNs earlier than the last IDR never triggers
// the time rule.
bool H264Encoder::idrRequiredAt(std::int64_t ptsNs) const {
  // Unsigned difference: exact whenever ptsNs >= lastIdrPtsNs, whatever the signs.
  return outputCount_ == 0 || outputCount_ - lastIdrCount_ >= kIdrPictureInterval ||
         (ptsNs >= lastIdrPtsNs_ &&
          static_cast<std::uint64_t>(ptsNs) - static_cast<std::uint64_t>(lastIdrPtsNs_) >=
              static_cast<std::uint64_t>(kIdrTimeIntervalNs));
}

H264AccessUnit H264Encoder::encode(std::span<const std::uint8_t> nv12, std::int64_t ptsNs,
                                   std::stop_token stop) {
  // Checked first, so nothing reaches a backend that may still be inside a hung call.
  if (calls_ && calls_->abandoned()) throw std::runtime_error(EncoderCallThread::kExceededText);
  if (nv12.size() != std::size_t{info_.width} * info_.height * 3 / 2 || stop.stop_requested() ||
      !backend_) {
    throw std::runtime_error("Invalid or cancelled NV12 input");
  }
  // Copied in here, so the codec's thread reads only the backend's own picture.
  std::vector<std::uint8_t>& picture = backend_->inputPicture();
  // Skips the copy when the caller already wrote into inputPicture, since the span then points at
  // the same buffer.
  if (nv12.data() != picture.data()) picture.assign(nv12.begin(), nv12.end());
  const bool idrRequired = idrRequiredAt(ptsNs);
  return finish(encodeBounded(idrRequired, stop), idrRequired, ptsNs);
}

std::vector<std::uint8_t>& H264Encoder::inputPicture() {
  // An abandoned codec call may still be reading the backend's picture.
  return backend_ && !calls_->abandoned() ? backend_->inputPicture() : noPicture_;
}

// For callers that filled inputPicture themselves. The size check catches the empty noPicture_ and
// unset pictures.
H264AccessUnit H264Encoder::encodeInput(std::int64_t ptsNs, std::stop_token stop) {
  if (calls_ && calls_->abandoned()) throw std::runtime_error(EncoderCallThread::kExceededText);
  if (!backend_ || stop.stop_requested() ||
      backend_->inputPicture().size() != std::size_t{info_.width} * info_.height * 3 / 2) {
    throw std::runtime_error("Invalid or cancelled NV12 input");
  }
  const bool idrRequired = idrRequiredAt(ptsNs);
  return finish(encodeBounded(idrRequired, stop), idrRequired, ptsNs);
}

std::span<const std::uint8_t> H264Encoder::encodeBounded(bool idrRequired, std::stop_token stop) {
  // The output stays valid after the wait: the backend keeps it until its next call,
  // and only this thread makes calls.
  auto output = std::make_shared<std::span<const std::uint8_t>>();
  // The lambda owns copies of the backend and output pointers, so an abandoned call keeps both
  // alive after this object goes. The index is inputCount_ before finish increments it.
  calls_->run([backend = backend_, output, index = static_cast<std::int64_t>(inputCount_),
               idrRequired] { *output = backend->encodeInput(index, idrRequired); },
              std::move(stop));
  return *output;
}

H264AccessUnit H264Encoder::finish(std::span<const std::uint8_t> output, bool idrRequired,
                                   std::int64_t ptsNs) {
  // Counted before validation, so an output that is later rejected still advances the backend's
  // input index.
  ++inputCount_;
  if (output.empty() || output.size() > kMaxAccessUnitBytes) {
    throw std::runtime_error("Invalid H264 sample length");
  }

  H264AccessUnit unit = normalizeAccessUnit(output);
  if (!unit.hasPicture || unit.hasBSlice) {
    throw std::runtime_error("Encoder must produce one low-latency picture without B slices");
  }
  // Sets in the unit replace the stored ones. The sequence header is a fallback only while nothing
  // is stored yet.
  if (!unit.parameterSets.empty()) {
    storedParameterSets_ = unit.parameterSets;
  } else if (storedParameterSets_.empty()) {
    const std::vector<std::uint8_t> header = backend_->sequenceHeader();
    if (!header.empty() && header.size() <= kMaxSequenceHeaderBytes) {
      storedParameterSets_ = normalizeAccessUnit(header).parameterSets;
    }
  }
  if (idrRequired && !unit.idr) {
    throw std::runtime_error("H264 did not honor required IDR");
  }
  if (storedParameterSets_.empty() || storedParameterSets_.size() > kMaxParameterSetBytes) {
    throw std::runtime_error("Missing/bounded H264 SPS/PPS");
  }
  // Recorded before the increment, so lastIdrCount_ is the IDR's own output number, which
  // idrRequiredAt counts from.
  if (unit.idr) {
    lastIdrPtsNs_ = ptsNs;
    lastIdrCount_ = outputCount_;
  }
  unit.parameterSets = storedParameterSets_;
  unit.ptsNs = ptsNs;
  ++outputCount_;
  return unit;
}

bool H264Encoder::setBitrate(std::uint32_t bitsPerSecond) {
  // Out-of-range rates and an abandoned backend are refused without a backend call. info_.bitrate
  // changes only when the backend accepts.
  if (bitsPerSecond < kMinBitrate || bitsPerSecond > kMaxBitrate || !backend_ ||
      calls_->abandoned()) {
    return false;
  }
  if (!backend_->setBitrate(bitsPerSecond)) return false;
  info_.bitrate = bitsPerSecond;
  return true;
}

void H264Encoder::log(const std::string& line) const {
  if (log_) log_(line);
}

}  // namespace lumaro::remote
