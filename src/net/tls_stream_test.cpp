// The stream's own rules under a scripted engine that never completes a record, over a
// real loopback socket whose peer keeps sending.
#include "net/tls_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "net/tls_engine.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

// Swallows every byte and always wants more, like a state machine waiting for the end of
// a record that never comes.
class BottomlessEngine final : public platform::TlsEngine {
 public:
  explicit BottomlessEngine(std::size_t* buffered) : buffered_(buffered) {}
  void pushInput(std::span<const std::uint8_t> ciphertext) override {
    *buffered_ += ciphertext.size();
  }
  std::size_t pendingInput() const override { return *buffered_; }
  void takeOutput(std::vector<std::uint8_t>&) override {}
  std::size_t pendingOutput() const override { return 0; }
  Result handshake(unsigned long&) override { return Result::WantInput; }
  Result decrypt(std::span<std::uint8_t>, std::size_t&, unsigned long&) override {
    return Result::WantInput;
  }
  bool encrypt(std::span<const std::uint8_t>, unsigned long&) override { return true; }
  bool negotiatedTls12() const override { return true; }
  std::size_t maximumMessageSize() const override { return 16384; }
  KeyHash peerKeyHash() const override { return {}; }

 private:
  std::size_t* buffered_;
};

TEST(TlsStreamLimitTest, EncryptedInputIsBoundedAt256KiB) {
  testing::TempDirectory data;
  std::uint16_t port = 0;
  const int listener = testing::listenLoopback6(port);
  Socket ours(testing::connectLoopback6(port));
  const int peer = testing::acceptWithin(listener, 20s);
  testing::closeSocket(listener);

  // Exactly one byte more than the bound, sent while the handshake waits for a record.
  std::jthread sender([peer] {
    const std::vector<std::uint8_t> garbage(TlsStream::kEncryptedInputLimit + 1, 0x17);
    ::send(peer, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  });
  std::size_t buffered = 0;
  TlsStream stream({data.path(), "v1"}, {},
                   [&buffered](const DeviceIdentity&, bool, unsigned long&) {
                     return std::make_unique<BottomlessEngine>(&buffered);
                   });
  std::string error;
  EXPECT_FALSE(stream.start(ours, false, error));
  EXPECT_EQ(error, "TLS encrypted input exceeds 256 KiB limit");
  // Receives were taken while they fitted; the one that would pass the bound was refused.
  EXPECT_LE(buffered, TlsStream::kEncryptedInputLimit);
  EXPECT_GT(buffered + TlsStream::kReceiveScratchBytes, TlsStream::kEncryptedInputLimit);
  sender.join();
  testing::closeSocket(peer);
}

}  // namespace
}  // namespace lumaro::remote
