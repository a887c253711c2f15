#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace lumaro::remote::testing {

// A private temporary directory, removed with everything in it by the destructor.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Raw IPv6 loopback sockets for TLS tests. Every socket gets 20 s receive and send
// time-outs so that no test connection can hang. All throw std::runtime_error on failure.
int listenLoopback6(std::uint16_t& port);
// The accepted socket, or -1 when nobody connected within the time-out.
int acceptWithin(int listener, std::chrono::milliseconds timeout);
int connectLoopback6(std::uint16_t port);
void setIoTimeouts(int socket, std::chrono::milliseconds timeout);
void closeSocket(int socket);

// Certificates of hostile peers, made with the openssl command-line tool.
enum class PeerKeyKind { P256, Rsa2048, P384, P256Compressed };
struct PeerCredentials {
  std::filesystem::path certificate;
  std::filesystem::path key;
};
PeerCredentials makePeerCredentials(const std::filesystem::path& directory, PeerKeyKind kind);

// "openssl s_server" listening on [::1] on a port of the system's choice, given extra
// arguments (certificate, protocol, ...); ready once it printed ACCEPT.
struct OpenSslServer {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};
OpenSslServer startOpenSslServer(const std::vector<std::string>& arguments);

// "openssl s_client" connecting to [::1]:port with extra arguments.
std::unique_ptr<ChildProcess> startOpenSslClient(std::uint16_t port,
                                                 const std::vector<std::string>& arguments);

// A hostile TLS 1.2 peer made with OpenSSL itself. On its own thread it completes an
// ordinary handshake over the socket (AES-128-GCM, presenting the credentials), then asks
// to renegotiate, record after record, as fast as the socket takes them: a HelloRequest
// when it is the server, a ClientHello (with the secure-renegotiation extension) when it
// is the client. Each request is a record of its own under the session's keys, as OpenSSL
// would write it (requestsPerRecord requests packed into each), so the stream is not
// limited by OpenSSL's own rule of one renegotiation at a time. After `records` it ends its sending
// side; it stops early when a send fails (our side went away). The destructor closes the socket,
// which the peer owns.
class RenegotiatingPeer {
 public:
  RenegotiatingPeer(int socket, bool isServer, const PeerCredentials& credentials,
                    std::size_t records, std::size_t requestsPerRecord = 1);
  ~RenegotiatingPeer();
  RenegotiatingPeer(const RenegotiatingPeer&) = delete;
  RenegotiatingPeer& operator=(const RenegotiatingPeer&) = delete;

  // Waits for the thread to end; the records sent, or nothing when the handshake failed.
  std::size_t finish();
  // The handshake's failure, for test messages (valid after finish()).
  const std::string& error() const { return error_; }

 private:
  void run(std::stop_token stop, bool isServer, const PeerCredentials& credentials,
           std::size_t records, std::size_t requestsPerRecord);

  int socket_;
  std::size_t sent_ = 0;
  std::string error_;
  std::jthread thread_;
};

}  // namespace lumaro::remote::testing
