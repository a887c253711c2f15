#pragma once

// The two devices of two_device_fixture.h, each with its own PulseAudio server (a null
// sink as the default output, whose monitor records what is played), plus what the audio
// tests need to look at and attack the audio connection from outside.
#include <array>
#include <future>
#include <regex>

#include "net/tls_connection.h"
#include "testing/pulse_fixture.h"
#include "testing/two_device_fixture.h"

namespace lumaro::remote::testing {

class TwoDevicesWithAudio : public TwoDevices {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    if (!PulseFixture::available()) GTEST_SKIP() << "pulseaudio and pactl are not installed";
    hostAudio_ = std::make_unique<PulseFixture>();
    viewerAudio_ = std::make_unique<PulseFixture>();
    TwoDevices::SetUp();
  }
  void TearDown() override {
    TwoDevices::TearDown();
    viewerAudio_.reset();
    hostAudio_.reset();
  }

  std::vector<std::string> deviceEnvironment(NetnsTestBed::Device which) const override {
    const PulseFixture& server = which == NetnsTestBed::Device::A ? *hostAudio_ : *viewerAudio_;
    return {"PULSE_SERVER=" + server.server()};
  }

  static std::string audioStatus(const wire::JsonValue& d) {
    return d.member("audioStatus").asString(4096);
  }

  // Waits until the device's audio status is text (or, with prefix, starts with it);
  // failure messages carry the last status seen.
  static void expectAudioStatus(Device& device, const std::string& text, bool active,
                                bool prefix = false) {
    std::string last;
    const auto found = device.waitFor(
        [&](const wire::JsonValue& d) {
          last = audioStatus(d);
          const bool matches = prefix ? last.rfind(text, 0) == 0 : last == text;
          return matches && d.member("audioActive").asBool() == active;
        },
        20s);
    EXPECT_TRUE(found) << "audio status \"" << last << "\", wanted \"" << text << "\"\n"
                       << device.tail();
  }

  // Video goes on: both sides still stream, and a change of the Host's desktop made now
  // reaches the Viewer's picture.
  void expectVideoGoesOn() {
    EXPECT_EQ(Device::statusOf(host_->snapshot()), "Sharing desktop");
    EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Connected");
    static constexpr std::uint32_t kFresh[] = {0x8030A0, 0x30A080, 0xA08030};
    const std::uint32_t colour = kFresh[freshPictures_++ % 3];
    hostDisplay_->fillRect(0, 0, 640, 360, colour);
    const std::string wanted = std::to_string(colour >> 16) + "," +
                               std::to_string((colour >> 8) & 0xFF) + "," +
                               std::to_string(colour & 0xFF);
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      reply = viewer_->ask("image 250 250");
      if (nearColour(reply, colour)) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the Host's new picture (" << wanted << ") never arrived: " << reply << "\n"
                  << viewer_->tail();
  }

  // Whether an "image" reply's one sample is within the codec's error of colour.
  static bool nearColour(const std::string& reply, std::uint32_t colour) {
    std::istringstream in(reply);
    std::string skip;
    for (int i = 0; i < 6 && in >> skip;) ++i;
    int r = 0, g = 0, b = 0;
    char comma = 0;
    if (!(in >> r >> comma >> g >> comma >> b)) return false;
    return std::abs(r - int(colour >> 16)) <= 24 && std::abs(g - int((colour >> 8) & 0xFF)) <= 24 &&
           std::abs(b - int(colour & 0xFF)) <= 24;
  }

  // The port of the Host's latest audio listener, from its log.
  int audioListenerPort() {
    if (host_->ask("flushlog") != "1") throw std::runtime_error("Host log not written");
    const std::regex line("Audio listener ready: port=([0-9]+)");
    int port = 0;
    for (const std::string& contents : fileContents(root_ / "a" / "LumaroRemote" / "Logs")) {
      for (auto it = std::sregex_iterator(contents.begin(), contents.end(), line);
           it != std::sregex_iterator(); ++it) {
        port = std::stoi((*it)[1].str());
      }
    }
    if (port == 0) throw std::runtime_error("no audio listener in the Host's log");
    return port;
  }

  // An audio connection that the test itself makes from device b over link 0, from
  // source, to the Host's audio port. Returns once the connection waits in the Host's
  // listen queue; the future runs TLS with the given identity and presents a zero token:
  // "acknowledged" when the Host took it, else what failed.
  std::future<std::string> foreignAudioConnection(const std::string& source, int port,
                                                  IdentityLocation identity) {
    Socket socket = bed_->runIn(NetnsTestBed::Device::B, [&] {
      SocketError error = 0;
      Socket s = Socket::createTcp6(error);
      if (error != 0) throw std::runtime_error("socket");
      if (s.pinToInterface(viewerLink_) != 0) throw std::runtime_error("pin");
      if (s.setTimeouts(5000ms, true, true) != 0) throw std::runtime_error("timeouts");
      if (s.bind(linkEndpoint(source, 0)) != 0) throw std::runtime_error("bind " + source);
      const IoResult connected =
          s.connect(linkEndpoint(NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::A, 0), port));
      if (connected.status != IoStatus::Ok) {
        throw std::runtime_error("connect: " + std::to_string(connected.error));
      }
      return s;
    });
    return std::async(std::launch::async, [s = std::move(socket), identity]() mutable {
      std::string error;
      auto tls = TlsConnection::startClient(std::move(s), identity, {}, {}, error);
      if (!tls) return "TLS: " + error;
      std::array<std::uint8_t, 40> message{'L', 'M', 'A', 'U', 'D', 'I', 'O', '1'};
      std::array<std::uint8_t, 8> acknowledgement{};
      if (!tls->writeAll(message, error) || !tls->readExact(acknowledgement, error)) {
        return "refused: " + error;
      }
      return std::string("acknowledged");
    });
  }

  Ipv6Endpoint linkEndpoint(const std::string& address, int port) const {
    Ipv6Endpoint endpoint;
    endpoint.address = Ipv6Address::parse(address).value();
    endpoint.port = static_cast<std::uint16_t>(port);
    endpoint.scopeId = viewerLink_;
    return endpoint;
  }

  std::unique_ptr<PulseFixture> hostAudio_;
  std::unique_ptr<PulseFixture> viewerAudio_;
  int freshPictures_ = 0;
};

}  // namespace lumaro::remote::testing
