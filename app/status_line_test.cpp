/*
 * Tests StatusLine through a writer that collects its text in Output, and tests the Host and
 * Viewer status texts built from Snapshots. One test injects a clock, so it can step time across
 * kPlainFigureInterval without waiting.
 */
#include "app/status_line.h"

#include <gtest/gtest.h>

namespace lumaro::remote::app {
namespace {

struct Output {
  std::string text;
  StatusLine::Writer writer() {
    return [this](std::string_view chunk) { text += chunk; };
  }
};

TEST(StatusLine, ATerminalRewritesOneLineInPlaceAndSkipsRepeats) {
  Output out;
  StatusLine line(out.writer(), true, 80);
  line.show("Ready | Audio off");
  line.show("Ready | Audio off");
  line.show("Connected | Audio off");
  // The repeated "Ready" adds nothing, and each written line starts with a carriage return and an
  // erase-line sequence.
  EXPECT_EQ(out.text, "\r\033[2KReady | Audio off\r\033[2KConnected | Audio off");
  // Other output gets a line of its own, and the status is shown again after it.
  line.breakLine();
  line.show("Connected | Audio off");
  EXPECT_EQ(
      out.text,
      "\r\033[2KReady | Audio off\r\033[2KConnected | Audio off\n\r\033[2KConnected | Audio off");
}

TEST(StatusLine, PlainOutputWritesEachChangeOnceAsALine) {
  Output out;
  // A width of 10 would cut these texts on a terminal, but plain output ignores it.
  StatusLine line(out.writer(), false, 10);
  line.show("Ready | Audio off");
  line.show("Ready | Audio off");
  // After other output the status is written again, so the log shows where it stands.
  line.breakLine();
  line.show("Ready | Audio off");
  line.show("Sharing desktop | Audio off");
  line.show("Sharing desktop | Audio off");
  // No escape sequences and no truncation to a width outside a terminal.
  EXPECT_EQ(out.text, "Ready | Audio off\nReady | Audio off\nSharing desktop | Audio off\n");
}

TEST(StatusLine, PlainOutputWritesNewFiguresOfTheSameStateOnlyEveryFewSeconds) {
  Output out;
  StatusLine::Clock::time_point now{};
  StatusLine line(out.writer(), false, 0, [&] { return now; });
  line.show("Connected | round trip 8.0 ms | 1 queued | Audio off");
  // The same state with new figures at the same instant is skipped.
  line.show("Connected | round trip 8.0 ms | 0 queued | Audio off");
  now += std::chrono::seconds(4);
  // Four seconds after the first line, still inside the five-second interval, so this line is
  // skipped too.
  line.show("Connected | round trip 7.5 ms | 1 queued | Audio off");
  // A new state is written at once, whatever its figures.
  line.show("Disconnected | Audio off");
  now += std::chrono::seconds(1);
  // Only one second later, but the state differs from "Disconnected", so it is written and
  // restarts the interval.
  line.show("Connected | round trip 9.0 ms | 2 queued | Audio off");
  now += StatusLine::kPlainFigureInterval;
  // Exactly kPlainFigureInterval later, now - shownAt_ is no longer below the interval, so the new
  // figures are written.
  line.show("Connected | round trip 6.0 ms | 0 queued | Audio off");
  EXPECT_EQ(out.text,
            "Connected | round trip 8.0 ms | 1 queued | Audio off\n"
            "Disconnected | Audio off\n"
            "Connected | round trip 9.0 ms | 2 queued | Audio off\n"
            "Connected | round trip 6.0 ms | 0 queued | Audio off\n");
}

TEST(StatusLine, ANarrowTerminalGetsACutLineAndNetworkTextCannotEscape) {
  Output out;
  StatusLine line(out.writer(), true, 8);
  // ESC becomes '?' before the line is cut to 7 characters for width 8.
  line.show("Con\033[2Jnected");
  EXPECT_EQ(out.text, "\r\033[2KCon?[2J");
}

TEST(StatusLine, TextsShowWhatIsKnownForEachRole) {
  Snapshot s;
  s.status = "Ready";
  s.audioStatus = "Audio off";
  // Not busy, so the peer is replaced by "waiting for a Viewer", and there is no round trip while
  // not streaming.
  EXPECT_EQ(hostStatusText(s, "peer-a"), "Ready | waiting for a Viewer | Audio off");
  EXPECT_EQ(viewerStatusText(s), "Ready | Audio off");
  s.status = "Sharing desktop";
  s.busy = s.streaming = true;
  // 1.26 shows as 1.3 through the %.1f format.
  s.controlRttMs = 1.26;
  s.queuedImages = 2;
  s.audioStatus = "Audio streaming";
  EXPECT_EQ(hostStatusText(s, "peer-a"),
            "Sharing desktop | peer peer-a | round trip 1.3 ms | Audio streaming");
  // Busy with an empty peer name leaves the peer part out.
  EXPECT_EQ(hostStatusText(s, ""), "Sharing desktop | round trip 1.3 ms | Audio streaming");
  s.status = "Connected";
  EXPECT_EQ(viewerStatusText(s), "Connected | round trip 1.3 ms | 2 queued | Audio streaming");
}

// A Host nobody can find says so beside its state; a working or starting discovery adds
// nothing.
TEST(StatusLine, AHostShowsADiscoveryFailureBesideItsState) {
  const std::pair<std::string, std::string> cases[] = {
      {"DNS-SD service unavailable: Daemon not running",
       "Ready | DNS-SD service unavailable: Daemon not running | waiting for a Viewer | Audio off"},
      {"No active IPv6 network interface",
       "Ready | No active IPv6 network interface | waiting for a Viewer | Audio off"},
      {"DNS-SD active on 2 interface(s)", "Ready | waiting for a Viewer | Audio off"},
      {"Starting DNS-SD", "Ready | waiting for a Viewer | Audio off"},
      {"", "Ready | waiting for a Viewer | Audio off"},
  };
  for (const auto& [discovery, text] : cases) {
    Snapshot s;
    s.status = "Ready";
    s.audioStatus = "Audio off";
    s.discoveryStatus = discovery;
    EXPECT_EQ(hostStatusText(s, ""), text);
  }
}

}  // namespace
}  // namespace lumaro::remote::app
