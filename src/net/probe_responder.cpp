#include "net/probe_responder.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "net/probe_packet.h"

namespace lumaro::remote {
namespace {

constexpr auto kPeekStep = std::chrono::milliseconds(50);

enum class Peek { Magic, Other, Gone };

// Waits in 50 ms steps until 4 bytes can be peeked, the peer leaves, or time runs out.
Peek peekMagic(const Socket& socket, SteadyDeadline deadline, const std::stop_token& stopToken) {
  std::array<std::uint8_t, 4> head{};
  bool peerFinished = false;
  while (!stopToken.stop_requested()) {
    // Never blocking: the wait below is the only one, also on a socket left blocking.
    const IoResult peeked = socket.peekAvailable(head);
    if (peeked.status == IoStatus::Ok && peeked.bytes == head.size()) {
      return startsWithProbeMagic(head) ? Peek::Magic : Peek::Other;
    }
    if (peeked.status == IoStatus::Closed || peeked.status == IoStatus::Failed) {
      return Peek::Gone;
    }
    const bool partial = peeked.status == IoStatus::Ok;
    // The peer stopped sending (or vanished) and what it sent is all there is: fewer
    // than 4 bytes can never become 4. Peeking the same bytes again would spin, because
    // the hang-up stays reported on every wait.
    if (peerFinished && partial) {
      return Peek::Gone;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Peek::Gone;
    }
    // With a few bytes already there the socket stays readable, so waiting for
    // readability would spin; then only the peer's end of sending or an error ends the
    // step early, and the bytes are peeked once more in case more came before it.
    const auto step = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kPeekStep, deadline - now));
    const WaitResult wait =
        socket.waitOnce(partial ? SocketEvent::PeerFinished : SocketEvent::Readable, step);
    if (wait.status == WaitStatus::Failed) {
      return Peek::Gone;
    }
    if (partial && wait.status != WaitStatus::TimedOut) {
      peerFinished = true;
    }
  }
  return Peek::Gone;
}

}  // namespace

ProbeAdmission answerProbe(const Socket& socket, SteadyDeadline deadline, std::stop_token stopToken,
                           const std::function<bool()>& sessionActive) {
  switch (peekMagic(socket, deadline, stopToken)) {
    case Peek::Other:
      return ProbeAdmission::Tls;
    case Peek::Gone:
      return ProbeAdmission::Close;
    case Peek::Magic:
      break;
  }
  std::array<std::uint8_t, ProbePacket::kSize> bytes{};
  if (transferExact(socket, bytes, true, deadline, stopToken) != 0) {
    return ProbeAdmission::Close;
  }
  ProbePacket request;
  std::string error;
  if (!ProbePacket::decode(bytes, request, error) || request.kind != ProbePacket::kRequest ||
      std::any_of(request.fieldB.begin(), request.fieldB.end(), [](std::uint8_t b) { return b; })) {
    return ProbeAdmission::Close;
  }
  if (sessionActive && sessionActive()) {
    return ProbeAdmission::Close;
  }
  auto reply = ProbePacket::replyTo(request).encode();
  transferExact(socket, reply, false, deadline, stopToken);
  return ProbeAdmission::Close;
}

}  // namespace lumaro::remote
