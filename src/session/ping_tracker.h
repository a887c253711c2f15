#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "wire/frame.h"

namespace lumaro::remote {

// The Host clock as last seen in a Ping from the peer: its token (the sender's
// steady clock in milliseconds) and the local steady time of its arrival.
struct PeerClock {
  std::uint64_t hostClockMs = 0;
  std::int64_t arrivalNs = 0;
};

// Liveness and round-trip time of one running control session. The supervisor
// sends a Ping carrying its clock every 5 s and ends the session when no valid
// Pong came for more than 15 s; the control loop answers the peer's Pings and
// hands back Pongs, of which only those echoing one of the last two Ping tokens
// count. Times are passed in (steady clock), so the schedule is testable.
//
// The Ping bookkeeping, last Pong time and round-trip time are atomics and the
// peer clock has its own small lock: the supervisor, the control loop and the
// status copy use the tracker at once without the session's mutex.
class PingTracker {
 public:
  static constexpr std::int64_t kPingIntervalMs = 5000;
  static constexpr std::int64_t kPongLimitMs = 15000;
  static constexpr double kInitialRttMs = 50.0;
  static constexpr const char* kTimeoutText = "Control Ping/Pong timed out (15 seconds)";
  static constexpr const char* kInvalidTokenText = "Invalid Ping/Pong token";

  // keepPeerTimestamps: remember the peer's Ping clock for the display latency
  // (only a Viewer whose Host announces that its Pings carry its clock).
  explicit PingTracker(bool keepPeerTimestamps = false);

  // The control loop starts: the Pong limit counts from now, and the first Ping
  // is due at once.
  void start(std::int64_t nowMs);

  // Supervisor: true once more than 15 s passed since the last valid Pong (or
  // start); the session then fails with kTimeoutText.
  bool timedOut(std::int64_t nowMs) const;

  // Supervisor, each turn: when a Ping is due, records its token (the previous one
  // is kept too) and returns the Ping to send directly; the next one is due 5 s later.
  std::optional<wire::Frame> pingDue(std::int64_t nowMs);

  // Control loop: a Ping from the peer. Returns the Pong to queue (same 8 bytes).
  // Raises std::runtime_error(kInvalidTokenText) unless the payload has 8 bytes.
  wire::Frame onPing(std::span<const std::uint8_t> payload, std::int64_t nowNs);

  // Control loop: a Pong from the peer. True when it echoed one of the last two
  // Ping tokens (not 0, not in the future): the last Pong time and the round-trip
  // time are updated. False when it is ignored. Raises std::runtime_error
  // (kInvalidTokenText) unless the payload has 8 bytes.
  bool onPong(std::span<const std::uint8_t> payload, std::int64_t nowMs);

  // Milliseconds from Ping to its Pong, kInitialRttMs until measured; always finite.
  double rttMs() const { return rttMs_.load(); }
  std::int64_t lastPongMs() const { return lastPongMs_.load(); }
  // The peer's last Ping clock; empty until one arrived or without keepPeerTimestamps.
  std::optional<PeerClock> peerClock() const;

 private:
  const bool keepPeerTimestamps_;
  std::atomic<std::int64_t> lastPongMs_{0};
  std::atomic<std::int64_t> lastPingMs_{0};
  std::atomic<std::int64_t> previousPingMs_{0};
  std::atomic<double> rttMs_{kInitialRttMs};
  // Only the supervisor thread reads and writes this.
  std::int64_t nextPingMs_ = 0;

  mutable std::mutex peerClockMutex_;
  std::optional<PeerClock> peerClock_;
};

}  // namespace lumaro::remote
