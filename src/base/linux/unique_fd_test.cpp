#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumaro::remote::base {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A pipe whose read end is owned by the test and write end is handed out raw.
struct RawPipe {
  RawPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~RawPipe() {
    for (int fd : fds) {
      if (fd >= 0 && isOpen(fd)) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

TEST(UniqueFd, DestructionClosesTheDescriptor) {
  RawPipe pipe;
  {
    UniqueFd owner(pipe.fds[0]);
    EXPECT_TRUE(owner.valid());
  }
  EXPECT_FALSE(isOpen(pipe.fds[0]));
}

TEST(UniqueFd, MoveTransfersOwnershipAndClosesExactlyOnce) {
  RawPipe pipe;
  UniqueFd first(pipe.fds[0]);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(second.get(), pipe.fds[0]);

  UniqueFd third(pipe.fds[1]);
  third = std::move(second);  // closes the write end it held, takes the read end
  EXPECT_FALSE(isOpen(pipe.fds[1]));
  EXPECT_TRUE(isOpen(pipe.fds[0]));
  EXPECT_EQ(third.get(), pipe.fds[0]);

  // The number just freed is handed out again; the old owners must leave it alone.
  const int reused = ::dup(STDERR_FILENO);
  ASSERT_GE(reused, 0);
  third.reset();
  EXPECT_FALSE(isOpen(pipe.fds[0]));
  if (reused != pipe.fds[0]) {
    EXPECT_TRUE(isOpen(reused));
  }
  ::close(reused);
}

TEST(UniqueFd, ResetClosesTheOldAndKeepsTheNew) {
  RawPipe pipe;
  UniqueFd owner(pipe.fds[0]);
  owner.reset(pipe.fds[1]);
  EXPECT_FALSE(isOpen(pipe.fds[0]));
  EXPECT_TRUE(isOpen(pipe.fds[1]));
  owner.reset(pipe.fds[1]);  // the same number: must not close what it keeps
  EXPECT_TRUE(isOpen(pipe.fds[1]));
  owner.reset();
  EXPECT_FALSE(isOpen(pipe.fds[1]));
  EXPECT_EQ(owner.get(), -1);
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
  RawPipe pipe;
  int released = -1;
  {
    UniqueFd owner(pipe.fds[0]);
    released = owner.release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_EQ(released, pipe.fds[0]);
  EXPECT_TRUE(isOpen(released));
}

TEST(UniqueFd, CloseCheckedReportsAndLeavesNothingToCloseTwice) {
  RawPipe pipe;
  UniqueFd owner(pipe.fds[0]);
  EXPECT_EQ(owner.closeChecked(), 0);
  EXPECT_FALSE(isOpen(pipe.fds[0]));
  EXPECT_FALSE(owner.valid());
  EXPECT_EQ(owner.closeChecked(), 0);  // nothing held

  UniqueFd stale(pipe.fds[0]);  // already closed behind its back
  EXPECT_EQ(stale.closeChecked(), EBADF);
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace lumaro::remote::base
