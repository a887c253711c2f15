// The two devices of the test bed with a hostile third party on the Viewer's side of the
// link: idle connections to the Host's listener, connections that hold the handshake open,
// and strangers on the video listener. The Host must keep serving the real Viewer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/two_device_fixture.h"

namespace lumaro::remote {
namespace {

using testing::Device;
using testing::NetnsTestBed;
using testing::TwoDevices;
using namespace std::chrono_literals;

// A non-blocking TCP connection from source (an address of device B) to the Host's
// address on the same link; -1 when the socket cannot even be started.
int startConnection(const std::string& source, const std::string& host, int port,
                    std::uint32_t link) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_scope_id = link;
  ::inet_pton(AF_INET6, source.c_str(), &local.sin6_addr);
  sockaddr_in6 peer{};
  peer.sin6_family = AF_INET6;
  peer.sin6_port = htons(static_cast<std::uint16_t>(port));
  peer.sin6_scope_id = link;
  ::inet_pton(AF_INET6, host.c_str(), &peer.sin6_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps `count` connections from one address of device B open to the Host and silent:
// whenever the Host closes one, another takes its place.
class IdleConnections {
 public:
  IdleConnections(const NetnsTestBed& bed, std::string source, std::string host, int port,
                  std::uint32_t link, int count) {
    thread_ = bed.spawnIn(NetnsTestBed::Device::B, [=, this](std::stop_token stop) {
      std::vector<int> fds;
      while (!stop.stop_requested()) {
        while (static_cast<int>(fds.size()) < count) {
          const int fd = startConnection(source, host, port, link);
          if (fd < 0) break;
          fds.push_back(fd);
          ++opened_;
        }
        std::vector<pollfd> entries;
        for (const int fd : fds) entries.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
        ::poll(entries.data(), entries.size(), 100);
        std::vector<int> kept;
        for (const pollfd& entry : entries) {
          if ((entry.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            ::close(entry.fd);
          } else {
            kept.push_back(entry.fd);
          }
        }
        fds.swap(kept);
        // A Host that closes at once is not hammered: one refill per turn.
        if (static_cast<int>(fds.size()) < count) std::this_thread::sleep_for(50ms);
      }
      for (const int fd : fds) ::close(fd);
    });
  }

  int opened() const { return opened_.load(); }

 private:
  std::atomic<int> opened_ = 0;
  std::jthread thread_;
};

// A stranger on link 1 keeps a dozen silent connections open to the Host: no probe and
// no Viewer on link 0 waits behind them, and the session starts.
TEST_F(TwoDevices, SilentConnectionsFromAStrangerDelayNeitherTheRouteTestNorTheSession) {
  const std::uint32_t strangerLink = bed_->interfaceIndex(NetnsTestBed::Device::B, 1);
  IdleConnections stranger(*bed_, NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::B, 1),
                           NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::A, 1), hostPort_,
                           strangerLink, 12);
  ASSERT_TRUE(testing::eventually([&] { return stranger.opened() >= 12; }));

  PeerEndpoint host{NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::A, 0),
                    static_cast<std::uint16_t>(hostPort_), viewerLink_, viewerLink_};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ProbeResult probed = bed_->runIn(NetnsTestBed::Device::B, [&] { return probe(host); });
    EXPECT_TRUE(probed.passed) << probed.message;
  }

  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.first.empty());
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
  expectStreaming();
}

// A Viewer whose program ends while both sides show the pairing question takes the
// Host's question with it at once: the Host is free for the next Viewer.
TEST_F(TwoDevices, AViewerThatGivesUpDuringPairingEndsTheHostsQuestionAtOnce) {
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.first.empty());
  viewer_->kill();
  EXPECT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }, 20s))
      << host_->lastStatus();
  EXPECT_EQ(Device::statusOf(host_->snapshot()), "Peer disconnected");
  EXPECT_FALSE(Device::hasPairing(host_->snapshot()));
}

}  // namespace
}  // namespace lumaro::remote
