// The exported C interface under host names the kernel accepts but that are not text.
// Each case runs on its own thread in a private UTS namespace, so the machine's host
// name is never touched; needs root (CAP_SYS_ADMIN) for the namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "lumaro_remote_native.h"
#include "testing/root.h"

namespace {

struct Outcome {
  std::string setup;  // empty when the namespace and host name were set
  std::string snapshot;
  std::string error;
};

Outcome snapshotUnderHostName(const std::string& hostName) {
  Outcome outcome;
  std::thread([&] {
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(hostName.data(), hostName.size()) != 0) {
      outcome.setup = std::strerror(errno);
      return;
    }
    void* handle = lmr_open(1);
    if (handle == nullptr) {
      outcome.error = lmr_error();
      return;
    }
    char* doc = lmr_snapshot(handle);
    outcome.error = lmr_error();
    if (doc != nullptr) outcome.snapshot = doc;
    lmr_free(doc);
    lmr_close(handle);
  }).join();
  return outcome;
}

TEST(NativeInterfaceHostName, NameThatIsNotUtf8ShowsTheDefaultName) {
  if (!lumaro::remote::testing::runningAsRoot()) GTEST_SKIP() << "needs root for a UTS namespace";
  struct Case {
    const char* name;
    std::string hostName;
    std::string shown;
  };
  const Case cases[] = {
      {"byte FF", "desk\xff", "Linux PC"},
      {"lone continuation byte", "\x80", "Linux PC"},
      {"cut-short sequence", "caf\xc3", "Linux PC"},
      {"UTF-8", "caf\xc3\xa9-7", "caf\xc3\xa9-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = snapshotUnderHostName(c.hostName);
    ASSERT_EQ(outcome.setup, "");
    EXPECT_EQ(outcome.error, "");
    EXPECT_NE(outcome.snapshot.find("\"computerName\":\"" + c.shown + "\",\"version\":"),
              std::string::npos)
        << outcome.snapshot;
  }
}

}  // namespace
