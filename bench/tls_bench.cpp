// Bulk throughput of TlsConnection::writeAll/readExact with 64 KiB writes over an IPv6
// loopback connection, and the raw speed of the negotiated cipher (AES-128-GCM) through
// OpenSSL's EVP interface in the same run. The figure that matters is the ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "net/tls_connection.h"
#include "testing/tls_peers.h"

namespace {

using namespace lumaro::remote;
using namespace std::chrono_literals;

// Each iteration of every benchmark moves this much data; the AES loop cuts it into four 16 KiB
// records, as TLS does.
constexpr std::size_t kWriteBytes = 64 * 1024;

// Each benchmark leaves its last measured rate here for main to compare after all runs; a value
// still at zero means that benchmark was filtered out, so main skips the ratio that needs it.
double tlsBytesPerSecond = 0;
double rawBytesPerSecond = 0;
double tcpBytesPerSecond = 0;

// One TLS server and client joined over IPv6 loopback, built once and shared by every run of the
// TLS benchmark.
struct LoopbackPair {
  LoopbackPair() {
    std::uint16_t port = 0;
    const int listener = testing::listenLoopback6(port);
    std::string serverError;
    std::string clientError;
    {
      // The server's accept and handshake run on their own thread because the client's handshake
      // below waits for the server's replies; the jthread joins at the closing brace, so both ends
      // are finished before the listener closes and the result is checked.
      std::jthread accepting([&] {
        server = TlsConnection::acceptTls(Socket(testing::acceptWithin(listener, 20s)),
                                          {serverData.path(), "v1"}, {}, serverError);
      });
      client = TlsConnection::startClient(Socket(testing::connectLoopback6(port)),
                                          {clientData.path(), "v1"}, {}, {}, clientError);
    }
    testing::closeSocket(listener);
    // The benchmark has no way to run without both connections, so setup failure ends the process
    // instead of leaving an empty optional to be dereferenced.
    if (!server || !client) {
      std::fprintf(stderr, "TLS setup failed: %s %s\n", serverError.c_str(), clientError.c_str());
      std::abort();
    }
  }

  // Declared before the connections, so they are destroyed after them.
  testing::TempDirectory serverData;
  testing::TempDirectory clientData;
  std::optional<TlsConnection> server;
  std::optional<TlsConnection> client;
};

void BM_TlsWriteAllReadExact(benchmark::State& state) {
  // Static, so the handshake is paid once; Google Benchmark calls this function several times
  // while settling on an iteration count, and each call reuses the same connection.
  static LoopbackPair pair;
  const std::vector<std::uint8_t> data(kWriteBytes, 0x5A);
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  // One reader on its own thread takes exactly what the loop writes.
  const std::size_t expected = static_cast<std::size_t>(state.max_iterations) * kWriteBytes;
  std::jthread reader([&] {
    std::vector<std::uint8_t> buffer(kWriteBytes);
    std::string error;
    for (std::size_t read = 0; read < expected; read += kWriteBytes) {
      if (!pair.server->readExact(buffer, error)) {
        std::fprintf(stderr, "read failed: %s\n", error.c_str());
        std::abort();
      }
    }
  });
  std::string error;
  for (auto _ : state) {
    if (!pair.client->writeAll(data, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    total += kWriteBytes;
  }
  // The rate is taken after the join, so it counts bytes the server has decrypted and read, not
  // just bytes queued by the client.
  reader.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tlsBytesPerSecond = static_cast<double>(total) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_TlsWriteAllReadExact)->UseRealTime()->MinTime(2.0);

void BM_RawAes128GcmEncrypt(benchmark::State& state) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const unsigned char key[16] = {1, 2, 3};
  unsigned char iv[12] = {};
  std::vector<std::uint8_t> in(kWriteBytes, 0x5A);
  std::vector<std::uint8_t> out(kWriteBytes + 16);
  unsigned char tag[16];
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // One seal per 16 KiB record, as TLS does.
    for (std::size_t offset = 0; offset < kWriteBytes; offset += 16384) {
      // Bumping the last IV byte gives each record a new nonce; each record also pays a full
      // EVP_EncryptInit_ex, as a per-record seal does.
      ++iv[11];
      int length = 0;
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, key, iv);
      EVP_EncryptUpdate(context.get(), out.data() + offset, &length, in.data() + offset, 16384);
      EVP_EncryptFinal_ex(context.get(), out.data() + offset + length, &length);
      // In GCM the tag is only available after EVP_EncryptFinal_ex, so it is fetched last.
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
    }
    // Keeps the compiler from treating the encrypted output as unused and dropping the work.
    benchmark::DoNotOptimize(out.data());
    total += kWriteBytes;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rawBytesPerSecond = static_cast<double>(total) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_RawAes128GcmEncrypt)->UseRealTime()->MinTime(2.0);

// The ceiling that loopback TCP alone sets: the same 64 KiB writes, unencrypted, read by
// another thread with 16 KiB receives.
void BM_RawLoopbackTcp(benchmark::State& state) {
  std::uint16_t port = 0;
  const int listener = testing::listenLoopback6(port);
  const int sender = testing::connectLoopback6(port);
  const int receiver = testing::acceptWithin(listener, 20s);
  testing::closeSocket(listener);
  const std::vector<std::uint8_t> data(kWriteBytes, 0x5A);
  const std::size_t expected = static_cast<std::size_t>(state.max_iterations) * kWriteBytes;
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  std::jthread reader([&] {
    std::vector<std::uint8_t> buffer(16384);
    // Counts bytes rather than calls because recv may return less than the 16 KiB buffer.
    for (std::size_t read = 0; read < expected;) {
      const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
      // Zero means the sender closed early and a negative value an error; the reader thread has no
      // way to report either, so it aborts.
      if (n <= 0) {
        std::abort();
      }
      read += static_cast<std::size_t>(n);
    }
  });
  for (auto _ : state) {
    // send may accept only part of the buffer, so the loop resumes at the offset sent;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    for (std::size_t sent = 0; sent < kWriteBytes;) {
      const ssize_t n = ::send(sender, data.data() + sent, kWriteBytes - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        std::abort();
      }
      sent += static_cast<std::size_t>(n);
    }
    total += kWriteBytes;
  }
  reader.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tcpBytesPerSecond = static_cast<double>(total) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  testing::closeSocket(sender);
  testing::closeSocket(receiver);
}
BENCHMARK(BM_RawLoopbackTcp)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Any flag Google Benchmark does not know ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // For example, TLS at 1.2e9 B/s against raw AES at 2.0e9 B/s prints 1200 MB/s, 2000 MB/s and
  // 60.0%.
  if (tlsBytesPerSecond > 0 && rawBytesPerSecond > 0) {
    std::printf(
        "TLS writeAll/readExact %.0f MB/s, raw AES-128-GCM %.0f MB/s: %.1f%% (goal >= 60%%)\n",
        tlsBytesPerSecond / 1e6, rawBytesPerSecond / 1e6,
        100.0 * tlsBytesPerSecond / rawBytesPerSecond);
  }
  if (tlsBytesPerSecond > 0 && tcpBytesPerSecond > 0) {
    std::printf("TLS writeAll/readExact vs plain loopback TCP %.0f MB/s: %.1f%%\n",
                tcpBytesPerSecond / 1e6, 100.0 * tlsBytesPerSecond / tcpBytesPerSecond);
  }
  // The 60% goal is only printed; the exit status is 0 whether or not it is met.
  return 0;
}
