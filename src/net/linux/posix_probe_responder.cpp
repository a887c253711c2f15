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
  while (!stopToken.stop_requested()) {
    const ssize_t count = ::recv(socket, head.data(), head.size(), MSG_PEEK);
    if (count == static_cast<ssize_t>(head.size())) {
      return startsWithProbeMagic(head) ? Peek::magic : Peek::other;
    }
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return Peek::gone;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Peek::gone;
    }
    // With a few bytes already there the socket stays readable, so waiting for
    // readability would spin; then only a hang-up or error ends the step early.
    const short events = count > 0 ? 0 : POLLIN;
    const auto step = std::min<std::chrono::steady_clock::duration>(kPeekStep, deadline - now);
    pollfd entry{socket, events, 0};
    if (::poll(&entry, 1,
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count())) < 0 &&
        errno != EINTR) {
      return Peek::gone;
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
