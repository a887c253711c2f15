// Probes, route lookups and pinning on real sockets between two network namespaces.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/probe.h"
#include "net/routes.h"
#include "testing/netns_fixture.h"
#include "testing/probe_test_server.h"
#include "testing/root.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::NetnsTestBed;
using testsupport::ProbeTestServer;
using Device = NetnsTestBed::Device;

constexpr const char* kPassed = "Bidirectional probe passed; peer identity is NOT authenticated";

// Drops CAP_NET_RAW from the calling thread's effective set (capabilities are per thread),
// as for a Viewer that runs without privileges.
void dropNetRawForThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// classifyInterface as a process living in the device's namespace sees it: sysfs shows
// the interfaces of the namespace it was mounted in, so a thread that merely entered the
// namespace would find no such interface there and get "unknown" whatever the interface
// is. A forked child enters the namespace, mounts its own sysfs (as `ip netns exec`
// does), checks that sysfs now describes the interface, and exits with the result.
// Exit codes: the NetworkKind value, or 100 and up when the set-up failed.
int classifyInOwnSysfs(const NetnsTestBed& bed, Device device, const std::string& name,
                       std::uint32_t index) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      bed.enter(device);
    } catch (...) {
      ::_exit(100);
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/sys", MNT_DETACH) != 0 || ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      ::_exit(101);
    }
    std::uint32_t sysfsIndex = 0;
    if (!(std::ifstream("/sys/class/net/" + name + "/ifindex") >> sysfsIndex) ||
        sysfsIndex != index) {
      ::_exit(102);
    }
    ::_exit(static_cast<int>(classifyInterface(index)));
  }
  if (child < 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProbeOnTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) {
      GTEST_SKIP() << "needs root to build network namespaces";
    }
    bed.emplace();
  }

  ProbeResult probeFromA(const PeerEndpoint& endpoint, std::stop_token stop = {}) const {
    return bed->runIn(Device::A, [&] { return probe(endpoint, stop); });
  }

  // A connected socket from device a, made in a's namespace (2 s time-out).
  Socket connectFromA(const std::string& peer, std::uint16_t port, std::uint32_t scope,
                      const std::string& localAddress = {}) const {
    return bed->runIn(Device::A, [&] {
      SocketError error = 0;
      Socket socket = Socket::createTcp6(error);
      EXPECT_EQ(error, 0);
      if (!localAddress.empty()) {
        EXPECT_EQ(socket.bind({*Ipv6Address::parse(localAddress), 0, 0}), 0);
      }
      EXPECT_EQ(socket.setNonBlocking(true), 0);
      const IoResult connecting = socket.connect({*Ipv6Address::parse(peer), port, scope});
      std::int32_t code = connecting.status == IoStatus::Ok ? 0 : winsockCode(connecting.error);
      if (connecting.status == IoStatus::WouldBlock) {
        code = waitSocket(socket, false, std::chrono::steady_clock::now() + 2s, {});
        SocketError pending = 0;
        EXPECT_EQ(socket.pendingError(pending), 0);
        code = code != 0 ? code : pending;
      }
      EXPECT_EQ(code, 0) << "connect to " << peer;
      return socket;
    });
  }

  std::optional<NetnsTestBed> bed;
};

TEST_F(ProbeOnTestBed, LinkLocalProbeWithScopePassesOverEachLink) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(false));
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  const std::uint32_t link1 = bed->interfaceIndex(Device::A, 1);
  ASSERT_NE(link0, link1);
  for (int link : {0, 1}) {
    SCOPED_TRACE(link);
    const std::uint32_t index = link == 0 ? link0 : link1;
    const PeerEndpoint endpoint{NetnsTestBed::linkLocalAddress(Device::B, link), host.port(), index,
                                0};
    const ProbeResult result = probeFromA(endpoint);
    EXPECT_TRUE(result.passed) << result.message << " " << result.errorCode;
    EXPECT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.message, kPassed);
    EXPECT_EQ(result.interfaceIndex, index);
    EXPECT_EQ(result.localAddress, NetnsTestBed::linkLocalAddress(Device::A, link));
    EXPECT_EQ(result.address, endpoint.address);
    EXPECT_EQ(result.port, endpoint.port);
    EXPECT_EQ(result.scopeId, index);
    EXPECT_EQ(result.networkKind, NetworkKind::Unknown) << "a veth is not a hardware interface";
  }
}

TEST_F(ProbeOnTestBed, UnpinnedProbeFindsItsSourceInterface) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(false));
  const ProbeResult result =
      probeFromA({NetnsTestBed::uniqueLocalAddress(Device::B, 1), host.port(), 0, 0});
  EXPECT_TRUE(result.passed) << result.message;
  EXPECT_EQ(result.interfaceIndex, bed->interfaceIndex(Device::A, 1));
  EXPECT_EQ(result.localAddress, NetnsTestBed::uniqueLocalAddress(Device::A, 1));
}

TEST_F(ProbeOnTestBed, ScopeRulesAreCheckedBeforeTheNetwork) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(false));
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  const std::uint32_t link1 = bed->interfaceIndex(Device::A, 1);
  struct Case {
    PeerEndpoint endpoint;
    const char* message;
  } const cases[] = {
      {{"fe80::b0", host.port(), 0, 0}, "Link-local IPv6 requires a scope/interface index"},
      {{"fe80::b0", host.port(), link0, link1}, "Scope and required interface disagree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProbeResult result = probeFromA(c.endpoint);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.errorCode, 10022);
    EXPECT_EQ(result.message, c.message);
  }
  // Equal scope and interface are valid.
  EXPECT_TRUE(probeFromA({"fe80::b0", host.port(), link0, link0}).passed);
}

TEST_F(ProbeOnTestBed, BusyHostReadsAndClosesWithoutReply) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(true));
  const ProbeResult result =
      probeFromA({"fe80::b0", host.port(), bed->interfaceIndex(Device::A, 0), 0});
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.message, "Probe reply failed");
  EXPECT_EQ(result.errorCode, 10054);
  EXPECT_EQ(result.localAddress, "fe80::a0") << "the route is known once connected";
}

TEST_F(ProbeOnTestBed, WrongRepliesAreRejected) {
  struct Case {
    const char* name;
    std::size_t offset;
  } const cases[] = {
      {"nonce echo differs", 39}, {"field A not zero", 8}, {"reserved byte set", 7},
      {"kind is request", 5},     {"bad magic", 0},
  };
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeTestServer host(*bed, Device::B, ProbeTestServer::replyWith([&](auto& bytes) {
      bytes[c.offset] = c.offset == 5 ? 1 : static_cast<std::uint8_t>(bytes[c.offset] ^ 0x01);
    }));
    const ProbeResult result = probeFromA({"fe80::b0", host.port(), link0, 0});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.errorCode, 10022);
    EXPECT_EQ(result.message, "Invalid reply or nonce echo");
  }
}

TEST_F(ProbeOnTestBed, RefusedAndCancelledConnections) {
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  // Nothing listens on port 9 in a fresh namespace. The refusal arrives while the probe
  // waits for its connect, so it carries the wait's text with the socket's error code.
  const ProbeResult refused = probeFromA({"fe80::b0", 9, link0, 0});
  EXPECT_FALSE(refused.passed);
  EXPECT_EQ(refused.message, "Probe connection timed out or was cancelled");
  EXPECT_EQ(refused.errorCode, 10061);
  EXPECT_TRUE(refused.localAddress.empty()) << "no connection, no route";

  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(false));
  std::stop_source stop;
  stop.request_stop();
  const ProbeResult cancelled = probeFromA({"fe80::b0", host.port(), link0, 0}, stop.get_token());
  EXPECT_FALSE(cancelled.passed);
  EXPECT_EQ(cancelled.errorCode, 995);
  EXPECT_EQ(cancelled.message, "Probe connection timed out or was cancelled");
}

// Device b's address fd00::b is routed over both links. A probe pinned to one link must
// use that link alone: with the other link's far end down it still passes, and pinned to
// the dead link it fails although a working link exists.
TEST_F(ProbeOnTestBed, PinningKeepsTrafficOnItsInterface) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::responder(false));
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  const std::uint32_t link1 = bed->interfaceIndex(Device::A, 1);
  const std::string peer = NetnsTestBed::deviceAddress(Device::B);

  for (std::uint32_t index : {link0, link1}) {
    const ProbeResult result = probeFromA({peer, host.port(), 0, index});
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_EQ(result.interfaceIndex, index);
  }

  bed->setLinkUp(Device::B, 0, false);
  const ProbeResult viaLink1 = probeFromA({peer, host.port(), 0, link1});
  EXPECT_TRUE(viaLink1.passed) << viaLink1.message;
  EXPECT_EQ(viaLink1.interfaceIndex, link1);
  EXPECT_EQ(viaLink1.localAddress, NetnsTestBed::uniqueLocalAddress(Device::A, 1));

  const ProbeResult viaDeadLink = probeFromA({peer, host.port(), 0, link0});
  EXPECT_FALSE(viaDeadLink.passed);
  EXPECT_NE(viaDeadLink.errorCode, 0);
  EXPECT_EQ(viaDeadLink.interfaceIndex, link0);
}

TEST_F(ProbeOnTestBed, ConnectedInterfaceNamesTheLinkOfAConnection) {
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::silent());
  for (int link : {0, 1}) {
    SCOPED_TRACE(link);
    const std::uint32_t index = bed->interfaceIndex(Device::A, link);
    const Socket overLinkLocal =
        connectFromA(NetnsTestBed::linkLocalAddress(Device::B, link), host.port(), index);
    EXPECT_EQ(bed->runIn(Device::A, [&] { return connectedInterface(overLinkLocal); }), index);
  }
  const Socket overUniqueLocal =
      connectFromA(NetnsTestBed::uniqueLocalAddress(Device::B, 1), host.port(), 0);
  EXPECT_EQ(bed->runIn(Device::A, [&] { return connectedInterface(overUniqueLocal); }),
            bed->interfaceIndex(Device::A, 1));
}

// Linux accepts a connection for any of its addresses on any interface: b's device
// address lives on its loopback while the traffic crosses link 0. Channels pinned to the
// owner of the local address would listen where the peer never sends, so the interface
// is the one that carries the connection, and a disagreement is refused.
TEST_F(ProbeOnTestBed, ConnectedInterfaceIsTheCarryingLinkNotTheAddressOwner) {
  std::mutex mutex;
  std::vector<std::string> hostSide;
  const ProbeTestServer host(*bed, Device::B, [&](const Socket& socket, std::stop_token) {
    std::string seen;
    try {
      seen = "interface " + std::to_string(connectedInterface(socket));
    } catch (const RouteError& error) {
      seen = error.what();
    }
    const std::lock_guard lock(mutex);
    hostSide.push_back(seen);
  });
  const auto hostSaw = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (hostSide.size() >= count || std::chrono::steady_clock::now() >= deadline) {
          return hostSide.size() >= count ? hostSide[count - 1] : std::string("nothing");
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  const auto viewerSide = [&](const Socket& socket) {
    return bed->runIn(Device::A, [&]() -> std::string {
      try {
        return "interface " + std::to_string(connectedInterface(socket));
      } catch (const RouteError& error) {
        return error.what();
      }
    });
  };
  const std::string link0OfA = "interface " + std::to_string(bed->interfaceIndex(Device::A, 0));
  const std::string link0OfB = "interface " + std::to_string(bed->interfaceIndex(Device::B, 0));
  const std::string refused = "Ambiguous connected IPv6 interface";

  // To b's loopback address from a's link address: a's side is link 0 both ways; b's
  // local address is on lo while the route back leaves through link 0.
  const Socket toLoopbackAddress = connectFromA("fd00::b", host.port(), 0);
  EXPECT_EQ(viewerSide(toLoopbackAddress), link0OfA);
  EXPECT_EQ(hostSaw(1), refused);

  // From a's loopback address: now a's side disagrees too.
  const Socket fromLoopbackAddress = connectFromA("fd00::b", host.port(), 0, "fd00::a");
  EXPECT_EQ(viewerSide(fromLoopbackAddress), refused);
  EXPECT_EQ(hostSaw(2), refused);

  // Addresses on the link itself agree on both sides.
  const Socket overTheLink =
      connectFromA(NetnsTestBed::uniqueLocalAddress(Device::B, 0), host.port(), 0);
  EXPECT_EQ(viewerSide(overTheLink), link0OfA);
  EXPECT_EQ(hostSaw(3), link0OfB);
}

TEST_F(ProbeOnTestBed, ConnectedInterfaceFailures) {
  const auto failure = [&](const Socket& socket) {
    return bed->runIn(Device::A, [&]() -> std::string {
      try {
        connectedInterface(socket);
        return "no failure";
      } catch (const RouteError& error) {
        return error.what();
      }
    });
  };
  SocketError code = 0;
  const Socket unconnected = bed->runIn(Device::A, [&] { return Socket::createTcp6(code); });
  EXPECT_EQ(failure(unconnected), "Cannot identify connected IPv6 route");

  // The same address on both links: the local address cannot name one interface.
  bed->shell(Device::A, "ip addr add fd00:0:0:77::a/128 dev vethA0 nodad");
  bed->shell(Device::A, "ip addr add fd00:0:0:77::a/128 dev vethA1 nodad");
  const ProbeTestServer self(*bed, Device::A, ProbeTestServer::silent());
  const Socket ambiguous = connectFromA("fd00::a", self.port(), 0, "fd00:0:0:77::a");
  EXPECT_EQ(failure(ambiguous), "Ambiguous connected IPv6 interface");

  // The local address left the interface after the connection was made.
  const ProbeTestServer host(*bed, Device::B, ProbeTestServer::silent());
  const Socket orphan =
      connectFromA(NetnsTestBed::uniqueLocalAddress(Device::B, 0), host.port(), 0);
  bed->shell(Device::A, "ip addr del fd00:0:0:1::a/64 dev vethA0");
  EXPECT_EQ(failure(orphan), "Connected IPv6 interface is unavailable");
}

TEST_F(ProbeOnTestBed, RePinningToTheSameInterfaceNeedsNoPrivilege) {
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  const std::uint32_t link1 = bed->interfaceIndex(Device::A, 1);
  bed->runIn(Device::A, [&] {
    SocketError code = 0;
    Socket socket = Socket::createTcp6(code);
    dropNetRawForThisThread();
    // The first pin of a fresh socket needs no privilege; the kernel refuses to move a
    // pinned socket without CAP_NET_RAW, so the periodic re-check must skip an unchanged
    // pin rather than set it again.
    EXPECT_NO_THROW(pinSocketToInterface(socket, link0));
    EXPECT_NO_THROW(pinSocketToInterface(socket, link0));
    EXPECT_THROW(pinSocketToInterface(socket, link1), RouteError);
  });
}

TEST_F(ProbeOnTestBed, PinningAndClassification) {
  const std::uint32_t link0 = bed->interfaceIndex(Device::A, 0);
  bed->runIn(Device::A, [&] {
    SocketError code = 0;
    Socket socket = Socket::createTcp6(code);
    EXPECT_NO_THROW(pinSocketToInterface(socket, link0));
    // The periodic re-check pins again to the same interface: a no-op, never an error.
    EXPECT_NO_THROW(pinSocketToInterface(socket, link0));
    for (std::uint32_t bad : {0u, 999u}) {
      SCOPED_TRACE(bad);
      Socket other = Socket::createTcp6(code);
      try {
        pinSocketToInterface(other, bad);
        ADD_FAILURE() << "pinned to a missing interface";
      } catch (const RouteError& error) {
        EXPECT_STREQ(error.what(), "Cannot pin IPv6 socket to Control interface");
      }
    }
    EXPECT_EQ(classifyInterface(0), NetworkKind::Unknown);
    EXPECT_EQ(classifyInterface(link0), NetworkKind::Unknown) << "veth is virtual";
    EXPECT_EQ(classifyInterface(1), NetworkKind::Unknown) << "loopback";
  });
}

// A veth is an Ethernet-type interface (type 1) with no hardware device behind it: it is
// neither wired nor wireless, also when sysfs describes it.
TEST_F(ProbeOnTestBed, VirtualEthernetIsUnknownByItsOwnAttributes) {
  for (int link : {0, 1}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(classifyInOwnSysfs(*bed, Device::A, NetnsTestBed::linkName(Device::A, link),
                                 bed->interfaceIndex(Device::A, link)),
              static_cast<int>(NetworkKind::Unknown));
  }
}

}  // namespace
}  // namespace lumaro::remote
