// The real LumaroProbe program, for the cases that end before any network traffic.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs the program with one of its two streams discarded, so each is checked alone.
ToolRun runTool(const std::vector<std::string>& arguments, bool keepStdout) {
  std::vector<std::string> argv = {
      "sh", "-c", keepStdout ? "exec \"$@\" 2>/dev/null" : "exec \"$@\" 2>&1 >/dev/null", "sh",
      LUMARO_PROBE_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testing::ChildProcess child(argv);
  ToolRun run;
  const auto status = child.waitExit(20s);
  if (status && WIFEXITED(*status)) run.exitCode = WEXITSTATUS(*status);
  run.output = child.output();
  return run;
}

TEST(ProbeTool, PrintsDesignedLinesAndExitCodes) {
  const std::string usage = "Usage: LumaroProbe <numeric IPv6> <port> [scope/interface-index]\n";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
    std::string err;
  } const cases[] = {
      {{"fe80::b0", "4000"},
       1,
       "Link-local IPv6 requires a scope/interface index (code 10022)\n",
       ""},
      {{"ff02::1", "4000"},
       1,
       "A numeric unicast IPv6 address and nonzero port are required (code 10022)\n",
       ""},
      {{"fe80::b0"}, 2, "", usage},
      {{"fe80::b0", "1", "2", "3"}, 2, "", usage},
      {{"fe80::b0", "0"}, 2, "", ""},
      {{"fe80::b0", "65536"}, 2, "", ""},
      {{"fe80::b0", "-1"}, 2, "", "number\n"},
      {{"fe80::b0", "80x"}, 2, "", "number\n"},
      {{"fe80::b0", "abc"}, 2, "", "invalid stoul argument\n"},
      {{"fe80::b0", "80", "99999999999"}, 2, "", "stoul argument out of range\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    const ToolRun out = runTool(c.arguments, true);
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(out.output, c.out);
    const ToolRun err = runTool(c.arguments, false);
    EXPECT_EQ(err.exitCode, c.exitCode);
    EXPECT_EQ(err.output, c.err);
  }
}

}  // namespace
}  // namespace lumaro::remote
