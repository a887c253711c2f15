#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "net/probe_packet.h"
#include "net/probe_responder.h"

namespace lumaro::remote {
namespace {

constexpr auto kPeekStep = std::chrono::milliseconds(50);

enum class Peek { magic, other, gone };

// Waits in 50 ms steps until 4 bytes can be peeked, the peer leaves, or time runs out.
Peek peekMagic(SocketHandle socket, SteadyDeadline deadline, const std::stop_token& stopToken) {
  std::array<std::uint8_t, 4> head{};
  bool peerFinished = false;
  while (!stopToken.stop_requested()) {
    // MSG_DONTWAIT: the wait below is the only one, also on a socket left blocking.
    const ssize_t count = ::recv(socket, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (count == static_cast<ssize_t>(head.size())) {
      return startsWithProbeMagic(head) ? Peek::magic : Peek::other;
    }
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return Peek::gone;
    }
    // The peer stopped sending (or vanished) and what it sent is all there is: fewer
    // than 4 bytes can never become 4. Peeking the same bytes again would spin, because
    // the hang-up stays reported on every wait.
    if (peerFinished && count > 0) {
      return Peek::gone;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Peek::gone;
    }
    // With a few bytes already there the socket stays readable, so waiting for
    // readability would spin; then only the peer's end of sending or an error ends the
    // step early, and the bytes are peeked once more in case more came before it.
    const short events = count > 0 ? POLLRDHUP : POLLIN;
    const auto step = std::min<std::chrono::steady_clock::duration>(kPeekStep, deadline - now);
    pollfd entry{socket, events, 0};
    const int ready = ::poll(
        &entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count()));
    if (ready < 0 && errno != EINTR) {
      return Peek::gone;
    }
    if (ready > 0 && count > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      peerFinished = true;
    }
  }
  return Peek::gone;
}

}  // namespace

ProbeAdmission answerProbe(SocketHandle socket, SteadyDeadline deadline, std::stop_token stopToken,
                           const std::function<bool()>& sessionActive) {
  switch (peekMagic(socket, deadline, stopToken)) {
    case Peek::other:
      return ProbeAdmission::tls;
    case Peek::gone:
      return ProbeAdmission::close;
    case Peek::magic:
      break;
  }
  std::array<std::uint8_t, ProbePacket::kSize> bytes{};
  if (transferExact(socket, bytes, true, deadline, stopToken) != 0) {
    return ProbeAdmission::close;
  }
  ProbePacket request;
  std::string error;
  if (!ProbePacket::decode(bytes, request, error) || request.kind != ProbePacket::kRequest ||
      std::any_of(request.fieldB.begin(), request.fieldB.end(), [](std::uint8_t b) { return b; })) {
    return ProbeAdmission::close;
  }
  if (sessionActive && sessionActive()) {
    return ProbeAdmission::close;
  }
  auto reply = ProbePacket::replyTo(request).encode();
  transferExact(socket, reply, false, deadline, stopToken);
  return ProbeAdmission::close;
}

}  // namespace lumaro::remote
