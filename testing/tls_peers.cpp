#include "testing/tls_peers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumaro::remote::testing {
namespace {

constexpr std::chrono::milliseconds kSocketTimeout{20000};
constexpr std::chrono::seconds kToolTimeout{30};

sockaddr_in6 loopback(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void runTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv);
  tool.closeInput();
  const std::optional<int> status = tool.waitExit(kToolTimeout);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("command failed: " + argv[0] + " " + argv[1] + "\n" + tool.output());
  }
}

}  // namespace

TempDirectory::TempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lumaro-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void setIoTimeouts(int socket, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000) * 1000;
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    fail("setsockopt");
  }
}

void closeSocket(int socket) {
  if (socket >= 0) {
    ::close(socket);
  }
}

int listenLoopback6(std::uint16_t& port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  sockaddr_in6 address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    fail("listen on [::1]");
  }
  port = ntohs(address.sin6_port);
  return fd;
}

int acceptWithin(int listener, std::chrono::milliseconds timeout) {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
    return -1;
  }
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    fail("accept");
  }
  setIoTimeouts(fd, kSocketTimeout);
  return fd;
}

int connectLoopback6(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  setIoTimeouts(fd, kSocketTimeout);
  const sockaddr_in6 address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fail("connect to [::1]");
  }
  return fd;
}

PeerCredentials makePeerCredentials(const std::filesystem::path& directory, PeerKeyKind kind) {
  static const char* const kNames[] = {"p256", "rsa2048", "p384", "p256c"};
  const std::string name = kNames[static_cast<int>(kind)];
  PeerCredentials credentials{directory / (name + "-cert.pem"), directory / (name + "-key.pem")};
  const std::string key = credentials.key.string();
  switch (kind) {
    case PeerKeyKind::P256:
      runTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key});
      break;
    case PeerKeyKind::P384:
      runTool({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", key});
      break;
    case PeerKeyKind::Rsa2048:
      runTool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
               "-out", key});
      break;
    case PeerKeyKind::P256Compressed: {
      // A key whose public point is written in compressed form, so the certificate's
      // SubjectPublicKeyInfo carries a 33-byte point.
      const std::string plain = (directory / "p256c-plain.pem").string();
      runTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", plain});
      runTool({"openssl", "ec", "-in", plain, "-conv_form", "compressed", "-out", key});
      break;
    }
  }
  runTool({"openssl", "req", "-x509", "-new", "-key", key, "-subj", "/CN=hostile peer", "-days",
           "2", "-out", credentials.certificate.string()});
  return credentials;
}

OpenSslServer startOpenSslServer(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "[::1]:0", "-naccept", "1"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  OpenSslServer server{std::make_unique<ChildProcess>(argv), 0};
  const std::optional<std::string> line =
      server.process->waitForLine("ACCEPT [::1]:", kToolTimeout);
  if (!line) {
    throw std::runtime_error("s_server did not start:\n" + server.process->output());
  }
  server.port = static_cast<std::uint16_t>(std::stoi(line->substr(std::strlen("ACCEPT [::1]:"))));
  return server;
}

std::unique_ptr<ChildProcess> startOpenSslClient(std::uint16_t port,
                                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                   "[::1]:" + std::to_string(port)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv);
}

}  // namespace lumaro::remote::testing
