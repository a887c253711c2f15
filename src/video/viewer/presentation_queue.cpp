#include "video/viewer/presentation_queue.h"

#include <limits>
#include <utility>

namespace lumaro::remote {
namespace {

// base + offset, held at the largest time instead of overflowing: a PTS far
// ahead of the clock is then simply "too far ahead" and re-bases.
std::int64_t addSaturated(std::int64_t base, std::uint64_t offset) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (offset > static_cast<std::uint64_t>(kMax)) return kMax;
  const auto add = static_cast<std::int64_t>(offset);
  if (base > 0 && add > kMax - base) return kMax;
  return base + add;
}

}  // namespace

void PresentationQueue::rebase(std::uint64_t pts, std::int64_t nowNs) {
  basePts_ = pts;
  baseReadyNs_ = nowNs;
  clockSet_ = true;
  if (adaptive_) adaptiveDelay_.reset(kDelayNs);
  delayNs_ = kDelayNs;
}

void PresentationQueue::setAdaptiveDelay(bool adaptive) {
  if (adaptive == adaptive_) return;
  adaptive_ = adaptive;
  adaptiveDelay_.reset(kDelayNs);
  delayNs_ = kDelayNs;
}

void PresentationQueue::push(Image image, std::int64_t nowNs) {
  if (!image) return;
  const std::uint64_t pts = image->ptsNs;
  const bool continuous = clockSet_ && pts >= lastPts_ && image->width == lastWidth_ &&
                          image->height == lastHeight_ && pts - lastPts_ <= kPtsJumpLimitNs;
  if (!continuous) {
    entries_.clear();
    rebase(pts, nowNs);
  }
  lastPts_ = pts;
  lastWidth_ = image->width;
  lastHeight_ = image->height;

  // basePts never exceeds the PTS of a continuous image, so the offset is the
  // true distance from the base.
  std::int64_t ready = addSaturated(baseReadyNs_, pts - basePts_);
  const std::int64_t due = addSaturated(ready, static_cast<std::uint64_t>(delayNs_));
  if (due < nowNs - kLateLimitNs || due > nowNs + kAheadLimitNs) {
    entries_.clear();
    rebase(pts, nowNs);
    ready = baseReadyNs_;
  } else if (ready > nowNs) {
    // This image came through faster than the one the clock was anchored on (an
    // IDR into a fresh decoder is slow): anchor on it instead, so no image waits
    // longer than the delay after it arrived. The waiting ones move with the
    // clock and keep the Host's spacing.
    const std::int64_t earlier = ready - nowNs;
    baseReadyNs_ -= earlier;
    for (Entry& entry : entries_) entry.readyNs -= earlier;
    ready = nowNs;
  }
  if (adaptive_) {
    // Both offsets are within the continuity limits of the base, so they fit.
    const auto sinceBase = static_cast<std::int64_t>(pts - basePts_);
    adaptiveDelay_.add(nowNs - sinceBase, baseReadyNs_, nowNs);
    delayNs_ = adaptiveDelay_.delayNs();
  }
  // The stall clock runs only while images wait: a pause in arrivals with an
  // empty queue is the Host having nothing new to show.
  if (entries_.empty()) lastProgressNs_ = nowNs;
  entries_.push_back(Entry{ready, std::move(image)});
  while (entries_.size() > kMaxImages) entries_.pop_front();
}

PresentationQueue::Image PresentationQueue::take(std::int64_t nowNs) {
  bool progress = false;
  while (!entries_.empty() && entries_.front().readyNs + delayNs_ <= nowNs) {
    current_ = std::move(entries_.front().image);
    entries_.pop_front();
    progress = true;
  }
  if (progress) lastProgressNs_ = nowNs;

  if (!entries_.empty() && nowNs - lastProgressNs_ >= kStallNs) {
    current_ = std::move(entries_.back().image);
    entries_.clear();
    ++stallRecoveries_;
    rebase(current_->ptsNs, nowNs);
    lastProgressNs_ = nowNs;
  }
  return current_;
}

std::optional<std::int64_t> PresentationQueue::nextDueNs() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.front().readyNs + delayNs_;
}

void PresentationQueue::reset() {
  entries_.clear();
  current_.reset();
  clockSet_ = false;
  stallRecoveries_ = 0;
  adaptiveDelay_.reset(kDelayNs);
  delayNs_ = kDelayNs;
}

double displayLatencyMs(std::uint64_t hostClockMs, std::int64_t pingArrivalNs, std::uint64_t ptsNs,
                        std::int64_t nowNs) {
  const double hostAgeMs = static_cast<double>(hostClockMs) - static_cast<double>(ptsNs) / 1e6;
  const double sincePingMs =
      (static_cast<double>(nowNs) - static_cast<double>(pingArrivalNs)) / 1e6;
  return hostAgeMs + sincePingMs;
}

}  // namespace lumaro::remote
