#include "net/routes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <vector>

#include "net/socket.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected stream pair; `near` is the side under test.
struct Pair {
  Socket near;
  Socket far;
  explicit Pair(bool nonBlocking) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near = Socket(fds[0]);
    far = Socket(fds[1]);
    if (nonBlocking) {
      EXPECT_EQ(near.setNonBlocking(true), 0);
    }
  }
};

TEST(TransferExact, ReportsTheDesignedCodes) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    const char* name;
    bool receive;
    std::size_t size;
    std::size_t farSends;  // bytes the far side sends first
    bool farCloses;
    Clock::duration deadlineIn;
    std::stop_token stop;
    std::int32_t code;
  } const cases[] = {
      {"all bytes arrive", true, 40, 40, false, 3s, {}, 0},
      {"peer ends the stream early", true, 40, 10, true, 3s, {}, 10054},
      {"nothing arrives in time", true, 40, 10, false, 50ms, {}, 10060},
      {"stop requested", true, 40, 40, false, 3s, stopped.get_token(), 995},
      {"deadline already passed", false, 40, 0, false, -1ms, {}, 10060},
      {"send fits", false, 40, 0, false, 3s, {}, 0},
      // More than the socket buffers hold while the peer reads nothing.
      {"send never drains", false, 8u << 20, 0, false, 50ms, {}, 10060},
  };
  for (const Case& c : cases) {
    for (bool nonBlocking : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (nonBlocking ? " (non-blocking)" : " (blocking)"));
      Pair pair(nonBlocking);
      if (c.farSends > 0) {
        const std::vector<std::uint8_t> bytes(c.farSends, 0x5a);
        ASSERT_EQ(::send(pair.far.native(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
      }
      if (c.farCloses) pair.far.close();
      std::vector<std::uint8_t> buffer(c.size);
      // A socket left in blocking mode must not make the transfer outlive its deadline;
      // the far side is shut down afterwards only to free a transfer that did.
      auto result = std::async(std::launch::async, [&] {
        return transferExact(pair.near, buffer, c.receive, Clock::now() + c.deadlineIn, c.stop);
      });
      const bool returned = result.wait_for(20s) == std::future_status::ready;
      if (!returned) ::shutdown(pair.far.native(), SHUT_RDWR);
      EXPECT_TRUE(returned) << "blocked beyond its deadline";
      EXPECT_EQ(result.get(), c.code);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
