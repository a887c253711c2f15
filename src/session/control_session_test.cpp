// The stream's start against what ends a session at that moment: the reason the session
// ended is what it shows, not the streaming text that the start sets.
#include "session/control_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "session/session_thread.h"
#include "testing/eventually.h"
#include "wire/control_messages.h"

namespace lumaro::remote {
namespace {

using testing::eventually;

// A session that skips the network: its negotiation only moves the protocol state to
// consent, and its video start runs `ending` (which ends the session) and returns only
// once the session's stop was requested, so the stream's start comes after the end,
// every time.
class EndingAtStreamStart final : public ControlSession {
 public:
  EndingAtStreamStart(SessionRole role, std::function<void(EndingAtStreamStart&)> ending)
      : ControlSession(role, 1, ServiceConfig{}, false), ending_(std::move(ending)) {}

  // The video thread as the roles start it.
  void startFailingVideo(std::string text) {
    startVideoThread([text](std::stop_token) { throw std::runtime_error(text); },
                     "Video stream stopped");
  }

 private:
  void negotiate(std::stop_token) override {
    std::string error;
    const bool host = role() == SessionRole::Host;
    require(protocol().begin(host ? wire::ProtocolRole::Host : wire::ProtocolRole::Viewer, "peer",
                             wire::kCapabilityView, error),
            error);
    require(protocol().secureTransport(error), error);
    require(protocol().beginPairing(error), error);
    require(protocol().confirmPairing(error), error);
    require(protocol().grantConsent(wire::kCapabilityView, error), error);
  }
  void startVideo(std::stop_token) override {
    ending_(*this);
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stopToken(), [] { return false; });
  }
  std::string streamingText() const override {
    return role() == SessionRole::Host ? "Sharing desktop" : "Connected";
  }

  std::function<void(EndingAtStreamStart&)> ending_;
};

TEST(ControlSessionTest, WhatEndsTheSessionAsItsStreamStartsIsWhatItShows) {
  struct Case {
    const char* name;
    SessionRole role;
    std::function<void(EndingAtStreamStart&)> ending;
    const char* expected;
  };
  const Case cases[] = {
      {"Host video fails at its start", SessionRole::Host,
       [](EndingAtStreamStart& s) { s.startFailingVideo("No desktop frame within 10 seconds"); },
       "No desktop frame within 10 seconds"},
      {"Viewer video fails at its start", SessionRole::Viewer,
       [](EndingAtStreamStart& s) { s.startFailingVideo("Video socket closed"); },
       "Video socket closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<EndingAtStreamStart>(c.role, c.ending);
    SessionThread thread(session);
    ASSERT_TRUE(eventually([&] { return session->finished(); }));
    EXPECT_EQ(session->statusCopy().status, c.expected);
  }
}

}  // namespace
}  // namespace lumaro::remote
