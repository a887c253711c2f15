// The Viewer's route-pinned TLS connect across the two-namespace test bed, against a Host
// side that applies the responder rule and then accepts TLS like the listener does.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "net/probe.h"
#include "net/probe_responder.h"
#include "net/route_pinned_connect.h"
#include "net/routes.h"
#include "testing/netns_fixture.h"
#include "testing/probe_test_server.h"
#include "testing/root.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::NetnsTestBed;
using testsupport::ProbeTestServer;
using Device = NetnsTestBed::Device;

// Four of the refusal cases expect this text; a stop that was already requested has a message of
// its own.
const char* const kStaleProbe =
    "TLS connect requires a fresh successful probe with its source interface";

// What the Host side saw, shared with its server thread.
struct HostLog {
  // Guards every field below; the server thread writes them while the test thread reads them.
  std::mutex mutex;
  // Counts every accepted TCP connection, probe or TLS, so a test can prove that no connect
  // reached the Host.
  int connections = 0;
  int tlsSessions = 0;
  // Key hash of the client certificate the Host saw, which tests compare with the Viewer's
  // identity.
  std::optional<KeyHash> viewerKey;
};

// Each test gets a fresh test bed with a Host on device B; without root every test is skipped.
class RoutePinnedConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) {
      GTEST_SKIP() << "needs root to build network namespaces";
    }
    // The bed must exist before host is built, because the server spawns its thread inside the
    // bed.
    bed.emplace();
    // The Host: answers probes; anything else is TLS, echoed back 4 bytes at a time.
    host.emplace(*bed, Device::B, [this](const Socket& fd, std::stop_token stop) {
      {
        const std::lock_guard lock(log.mutex);
        ++log.connections;
      }
      // Runs the responder rule with no session active; any admission other than Tls ends the
      // connection here, after answerProbe has handled it.
      if (answerProbe(fd, Clock::now() + 3s, stop, [] { return false; }) != ProbeAdmission::Tls) {
        return;
      }
      // dup gives the TLS connection a descriptor of its own to own and close, because the server
      // loop still owns fd and closes it after this handler returns.
      Socket owned(::dup(fd.native()));
      // The accepted socket arrives non-blocking; TLS gets it blocking, just as connectTls hands
      // it over on the Viewer side.
      if (owned.setNonBlocking(false) != 0) return;
      std::string error;
      auto connection = TlsConnection::acceptTls(std::move(owned), hostIdentity, stop, error);
      if (!connection) return;
      {
        const std::lock_guard lock(log.mutex);
        ++log.tlsSessions;
        log.viewerKey = connection->peerKeyHash();
      }
      std::array<std::uint8_t, 4> bytes{};
      // A single 4-byte read echoed back lets the Viewer prove that data flows both ways through
      // TLS.
      if (connection->readExact(bytes, error)) connection->writeAll(bytes, error);
    });
  }

  // A real probe from device a over link 0 (link-local, pinned by scope).
  ProbeResult probeLink0() const {
    // The index of device A's link 0 serves as the scope of the link-local Host address fe80::b0.
    const std::uint32_t index = bed->interfaceIndex(Device::A, 0);
    const ProbeResult result = bed->runIn(Device::A, [&] {
      return probe({"fe80::b0", host->port(), index, 0});
    });
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed probe still reaches the caller.
    EXPECT_TRUE(result.passed) << result.message;
    return result;
  }

  std::optional<TlsConnection> connectFromA(const ProbeResult& probed, Clock::time_point expiresAt,
                                            std::string& error, std::stop_token stop = {}) const {
    // connectTls runs inside device A's namespace, so its socket, interfaces and route lookups are
    // A's.
    return bed->runIn(
        Device::A, [&] { return connectTls(probed, expiresAt, viewerIdentity, stop, {}, error); });
  }

  // Takes the lock because the server thread may be incrementing the count at the same moment.
  int connectionsSeen() {
    const std::lock_guard lock(log.mutex);
    return log.connections;
  }

  // Separate temporary directories give the Host and the Viewer distinct identities, fresh for
  // each test.
  testing::TempDirectory hostData;
  testing::TempDirectory viewerData;
  IdentityLocation hostIdentity{hostData.path(), "v1"};
  IdentityLocation viewerIdentity{viewerData.path(), "v1"};
  // Declared before host, so it outlives the server thread that writes to it.
  HostLog log;
  std::optional<NetnsTestBed> bed;
  std::optional<ProbeTestServer> host;  // destroyed first: stops before the bed goes
};

TEST_F(RoutePinnedConnect, HandshakeCompletesOverTheTestedRoute) {
  const ProbeResult probed = probeLink0();
  std::string error;
  // 30 s of validity leaves the connect well inside the probe's freshness.
  auto connection = connectFromA(probed, Clock::now() + 30s, error);
  ASSERT_TRUE(connection) << error;

  // The connection runs on the probe's interface from the probe's local address.
  bed->runIn(Device::A,
             [&] { EXPECT_EQ(connectedInterface(connection->socket()), probed.interfaceIndex); });
  // The local address the kernel chose must be the one the probe recorded.
  Ipv6Endpoint local;
  ASSERT_EQ(connection->socket().localEndpoint(local), 0);
  EXPECT_EQ(local.address.toString(), probed.localAddress);

  // Four bytes match the Host's single readExact, which echoes them back.
  const std::array<std::uint8_t, 4> ping = {'p', 'i', 'n', 'g'};
  ASSERT_TRUE(connection->writeAll(ping, error)) << error;
  std::array<std::uint8_t, 4> echo{};
  ASSERT_TRUE(connection->readExact(echo, error)) << error;
  EXPECT_EQ(echo, ping);

  // Holding the lock to the end of the test keeps the server thread from changing log while it is
  // read.
  const std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.tlsSessions, 1);
  ASSERT_TRUE(log.viewerKey);
  // Mutual authentication: each side saw the other's key as loaded from that side's identity
  // directory.
  EXPECT_EQ(*log.viewerKey, loadOrCreateIdentity(viewerIdentity).keyHash());
  EXPECT_EQ(connection->peerKeyHash(), loadOrCreateIdentity(hostIdentity).keyHash());
}

TEST_F(RoutePinnedConnect, StaleOrIncompleteProbesAreRefusedWithoutTouchingTheNetwork) {
  const ProbeResult probed = probeLink0();
  // Counted after the real probe, so only connects from the cases below could raise it.
  const int before = connectionsSeen();
  ProbeResult failed = probed;
  failed.passed = false;
  ProbeResult noInterface = probed;
  noInterface.interfaceIndex = 0;
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    const char* name;
    ProbeResult probe;
    // Relative to now: -1ms and 0s both fail the >= expiresAt check.
    Clock::duration expiresIn;
    std::stop_token stop;
    const char* error;
  } const cases[] = {
      {"expired a moment ago", probed, -1ms, {}, kStaleProbe},
      {"expires now", probed, 0s, {}, kStaleProbe},
      {"did not pass", failed, 30s, {}, kStaleProbe},
      {"no source interface", noInterface, 30s, {}, kStaleProbe},
      {"stop already requested", probed, 30s, stopped.get_token(), "TLS connect cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // now is taken right before the call, so 0s means the deadline has already been reached when
    // connectTls reads the clock.
    const auto now = Clock::now();
    EXPECT_FALSE(connectFromA(c.probe, now + c.expiresIn, error, c.stop));
    EXPECT_EQ(error, c.error);
  }
  // Equal counts show that every refusal came before any socket reached the Host.
  EXPECT_EQ(connectionsSeen(), before) << "no connection reached the Host";
}

TEST_F(RoutePinnedConnect, InvalidTestedRoutesAreRefused) {
  const ProbeResult probed = probeLink0();
  struct Case {
    const char* name;
    void (*change)(ProbeResult&);
  } const cases[] = {
      {"port 0", [](ProbeResult& p) { p.port = 0; }},
      {"peer not IPv6 text", [](ProbeResult& p) { p.address = "host.local"; }},
      {"local not IPv6 text", [](ProbeResult& p) { p.localAddress = ""; }},
      {"peer unspecified", [](ProbeResult& p) { p.address = "::"; }},
      {"peer multicast", [](ProbeResult& p) { p.address = "ff02::1"; }},
      {"peer v4-mapped", [](ProbeResult& p) { p.address = "::ffff:127.0.0.1"; }},
      {"peer v4-compatible", [](ProbeResult& p) { p.address = "::127.0.0.1"; }},
      {"local v4-mapped", [](ProbeResult& p) { p.localAddress = "::ffff:127.0.0.1"; }},
      {"local unspecified", [](ProbeResult& p) { p.localAddress = "::"; }},
      {"local multicast", [](ProbeResult& p) { p.localAddress = "ff02::2"; }},
      {"scope differs from interface", [](ProbeResult& p) { p.scopeId = p.interfaceIndex + 1; }},
      {"link-local peer without scope", [](ProbeResult& p) { p.scopeId = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes one field of a real passing probe, so only that change can cause the
    // refusal.
    ProbeResult changed = probed;
    c.change(changed);
    std::string error;
    EXPECT_FALSE(connectFromA(changed, Clock::now() + 30s, error));
    // All twelve cases share one message, so the text alone does not say which check refused.
    EXPECT_EQ(error, "Invalid tested IPv6 route");
  }
}

TEST_F(RoutePinnedConnect, LocalAddressGoneFailsTheBind) {
  // The Host's unique-local address is probed with no scope, so the probe records a source address
  // of A's own.
  ProbeResult probed = bed->runIn(Device::A, [&] {
    return probe({NetnsTestBed::uniqueLocalAddress(Device::B, 0), host->port(), 0, 0});
  });
  ASSERT_TRUE(probed.passed) << probed.message;
  ASSERT_EQ(probed.localAddress, NetnsTestBed::uniqueLocalAddress(Device::A, 0));
  // Deleting an address leaves a fresh, valid probe, so every check before the bind still passes
  // and the bind is the first step to fail.
  bed->shell(Device::A, "ip addr del fd00:0:0:1::a/64 dev vethA0");
  std::string error;
  EXPECT_FALSE(connectFromA(probed, Clock::now() + 30s, error));
  EXPECT_EQ(error, "Bind tested local address: 10049");
}

TEST_F(RoutePinnedConnect, RefusedConnectReportsItsCode) {
  ProbeResult probed = probeLink0();
  probed.port = 9;  // nothing listens there
  std::string error;
  EXPECT_FALSE(connectFromA(probed, Clock::now() + 30s, error));
  // A refusal arrives as the pending error after the wait, so the message carries no step name.
  EXPECT_EQ(error, "TLS TCP connect failed: 10061");
}

TEST_F(RoutePinnedConnect, DeadLinkExceedsTheConnectLimit) {
  const ProbeResult probed = probeLink0();
  // With B's end of link 0 down, the SYN gets no answer, and only kConnectLimit ends the wait.
  bed->setLinkUp(Device::B, 0, false);
  std::string error;
  EXPECT_FALSE(connectFromA(probed, Clock::now() + 30s, error));
  EXPECT_EQ(error, "TLS TCP connect exceeded 3 seconds");
}

// Whether a TCP socket of this process is sending its SYN (a connect under way).
bool connectUnderWay() {
  // Every descriptor of the process is scanned; TCP_INFO fails on anything that is not a TCP
  // socket, so those are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        info.tcpi_state == TCP_SYN_SENT) {
      return true;
    }
  }
  return false;
}

// The wait itself can fail, which is neither a time-out nor a refusal: here poll()
// refuses (EINVAL) once the process may hold no descriptor at all.
TEST_F(RoutePinnedConnect, AFailedWaitForTheConnectNamesItsStep) {
  const ProbeResult probed = probeLink0();
  bed->setLinkUp(Device::B, 0, false);  // the SYN goes unanswered: the connect waits
  // Saved so that Restore puts the limit back even when an ASSERT returns early.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    const rlimit& limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  std::string error;
  // The limit is lifted as soon as the connect returns, on its own thread: the
  // sanitizers' checks (a thread's end among them) need descriptors of their own.
  std::atomic<bool> connected{false};
  std::thread connecting([&] {
    bed->runIn(Device::A, [&] {
      // Restoring right after connectTls returns gives the thread its descriptors back as early as
      // possible.
      connected = connectTls(probed, Clock::now() + 30s, viewerIdentity, {}, {}, error).has_value();
      ::setrlimit(RLIMIT_NOFILE, &saved);
    });
  });
  const auto deadline = Clock::now() + 10s;
  while (!connectUnderWay() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(connectUnderWay()) << "the connect never started waiting";
  // A soft limit of 0 keeps the hard limit, so the saved limit can be restored without privilege.
  const rlimit none{0, saved.rlim_max};
  const bool lowered = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  // The join comes before the ASSERTs because a std::thread destroyed while still joinable
  // terminates the process.
  connecting.join();
  ASSERT_TRUE(lowered);
  EXPECT_FALSE(connected);
  // A failed wait names its step, followed by winsockCode of the wait's error.
  EXPECT_EQ(error, "Wait for TLS connect: 10022");
}

TEST_F(RoutePinnedConnect, StopDuringTheHandshakeNeverYieldsAConnection) {
  // A Host that takes the ClientHello but never answers keeps the handshake waiting.
  std::atomic<bool> helloArrived{false};
  const ProbeTestServer mute(*bed, Device::B, [&](const Socket& socket, std::stop_token stop) {
    // Waits until the ClientHello makes the socket readable, then holds the connection without
    // answering until the test stops the server.
    socket.waitFor(SocketEvent::Readable, Clock::time_point::max(), stop, 20ms);
    helloArrived = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
  });
  ProbeResult probed = probeLink0();
  // The probed route is reused with the mute server's port; connectTls checks only that the port
  // is nonzero.
  probed.port = mute.port();
  std::stop_source stop;
  // The stop is requested once the hello has arrived, or after 5 s in any case, so the test cannot
  // hang on a hello that never comes.
  std::jthread stopper([&] {
    const auto deadline = Clock::now() + 5s;
    while (!helloArrived && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  std::string error;
  const auto started = Clock::now();
  EXPECT_FALSE(connectFromA(probed, Clock::now() + 30s, error, stop.get_token()));
  EXPECT_TRUE(helloArrived) << "the stop came during the handshake";
  // With a stop requested, connectTls reports cancellation whether startClient returned a
  // connection or failed with an empty error.
  EXPECT_EQ(error, "TLS handshake cancelled");
  EXPECT_LT(Clock::now() - started, 9s) << "the stop ended the handshake, not its watchdog";
}

}  // namespace
}  // namespace lumaro::remote
