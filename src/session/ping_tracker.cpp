/*
 * Outgoing Pings carry the supervisor's millisecond clock as an 8-byte big-endian token. pingDue
 * keeps the newest and the one before it, and onPong accepts only an echo of one of those two. An
 * accepted echo refreshes the last-Pong time that timedOut measures against, and the round-trip
 * time. onPing echoes the peer's bytes back unchanged and, when asked to, stores the peer's clock
 * under the small lock. start has to run first, so that the limit counts from the loop's start.
 */
#include "session/ping_tracker.h"

#include <limits>
#include <stdexcept>

#include "wire/big_endian.h"

namespace lumaro::remote {
namespace {

constexpr std::size_t kTokenSize = 8;

// Every Ping and Pong payload must be exactly 8 bytes; any other length raises before any state
// changes.
std::uint64_t readToken(std::span<const std::uint8_t> payload) {
  if (payload.size() != kTokenSize) throw std::runtime_error(PingTracker::kInvalidTokenText);
  return wire::readBigEndian64(payload, 0);
}

}  // namespace

PingTracker::PingTracker(bool keepPeerTimestamps) : keepPeerTimestamps_(keepPeerTimestamps) {}

void PingTracker::start(std::int64_t nowMs) {
  lastPongMs_.store(nowMs);
  nextPingMs_ = nowMs;
}

bool PingTracker::timedOut(std::int64_t nowMs) const {
  // The difference is taken unsigned so that no pair of clock values can overflow.
  const std::int64_t lastPong = lastPongMs_.load();
  return nowMs > lastPong &&
         static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(lastPong) >
             static_cast<std::uint64_t>(kPongLimitMs);
}

std::optional<wire::Frame> PingTracker::pingDue(std::int64_t nowMs) {
  if (nowMs < nextPingMs_) return std::nullopt;
  // The old token moves aside so a Pong that arrives after the next Ping went out still counts,
  // e.g. Pings at 6000 and 11000 both accept echoes.
  previousPingMs_.store(lastPingMs_.load());
  lastPingMs_.store(nowMs);
  nextPingMs_ = nowMs + kPingIntervalMs;
  wire::Frame ping{wire::typeCode(wire::MessageType::Ping), 0, {}};
  wire::appendBigEndian64(ping.payload, static_cast<std::uint64_t>(nowMs));
  return ping;
}

wire::Frame PingTracker::onPing(std::span<const std::uint8_t> payload, std::int64_t nowNs) {
  const std::uint64_t token = readToken(payload);
  if (keepPeerTimestamps_) {
    std::lock_guard lock(peerClockMutex_);
    peerClock_ = PeerClock{token, nowNs};
  }
  return wire::Frame{wire::typeCode(wire::MessageType::Pong), 0,
                     std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

bool PingTracker::onPong(std::span<const std::uint8_t> payload, std::int64_t nowMs) {
  const std::uint64_t token = readToken(payload);
  // 0 is the starting value of both token slots, so refusing it keeps an unused slot from
  // matching; tokens above the int64 maximum cannot be a recorded clock.
  if (token == 0 || token > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  const auto sent = static_cast<std::int64_t>(token);
  if (sent != lastPingMs_.load() && sent != previousPingMs_.load()) return false;
  // A Pong arriving before its own token's time would give a negative round trip.
  if (nowMs < sent) return false;
  lastPongMs_.store(nowMs);
  // Both are non-negative here, so the difference cannot overflow.
  rttMs_.store(static_cast<double>(nowMs - sent));
  return true;
}

std::optional<PeerClock> PingTracker::peerClock() const {
  std::lock_guard lock(peerClockMutex_);
  return peerClock_;
}

}  // namespace lumaro::remote
