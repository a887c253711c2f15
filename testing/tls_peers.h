#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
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

}  // namespace lumaro::remote::testing
