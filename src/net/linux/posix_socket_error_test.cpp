/*
 * Checks the errno-to-Winsock translation against a table of known pairs, including unmapped
 * errnos landing at 20000 plus their value, and checks the exact text of a step's error message.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

TEST(SocketError, ErrnoMapsToItsWinsockTwinOrAboveTwentyThousand) {
  struct Case {
    int errnoValue;
    std::int32_t code;
  } const cases[] = {
      {0, 0},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065},
      {EADDRNOTAVAIL, 10049},
      {EINVAL, 10022},
      {EACCES, 10013},
      {EAGAIN, 10035},
      {EADDRINUSE, 10048},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ENOMEM, 20000 + ENOMEM},
      {ENOENT, 20000 + ENOENT},
  };
  for (const Case& c : cases) {
    // Tags each expectation with the errno so a failing row can be identified in the loop's
    // output.
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(winsockCode(c.errnoValue), c.code);
  }
}

TEST(SocketError, TextNamesTheStepAndTheErrno) {
  EXPECT_EQ(socketErrorText("Listen video", ECONNREFUSED),
            "Listen video (errno=" + std::to_string(ECONNREFUSED) + ")");
}

}  // namespace
}  // namespace lumaro::remote
