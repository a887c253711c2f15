// Test program for the DNS-SD integration tests and the discovery benchmark: one device
// of the network test bed, run inside its namespace with its own system bus (D-Bus reads
// the bus address once per process, so each device needs a process of its own).
//
//   avahi_discovery_node node <deviceId> <name>
//     A Host-like node: a listener on [::] that answers reachability probes, and the
//     discovery object on its port. Prints "port <n>", then obeys stdin lines:
//     "advertise on|off", "refresh", "dump <tag>" (prints "<tag> status <text>", one
//     "<tag> device <key>\t<deviceId>\t<name>\t<address>" per listed device, "<tag> end").
//   avahi_discovery_node hostile <count> <address>
//     A hostile advertiser: <count> valid-looking instances whose host name resolves to
//     <address>, where nothing answers. Prints "published <count>" once the daemon has
//     established them, then waits for stdin to close.
// Both end when stdin closes.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "discovery/dnssd_records.h"
#include "net/probe_responder.h"
#include "net/socket.h"

namespace lumaro::remote {
namespace {

int runNode(const std::string& deviceId, const std::string& name) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  socklen_t length = sizeof any;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    std::perror("listener");
    return 1;
  }
  const std::uint16_t port = ntohs(any.sin6_port);
  std::jthread responder([listener](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd entry{listener, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      const Socket connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.valid()) continue;
      answerProbe(connection, std::chrono::steady_clock::now() + std::chrono::seconds(3), stop,
                  [] { return false; });
    }
  });
  std::cout << "port " << port << std::endl;

  const auto discovery = startDiscovery(deviceId, name, port);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "advertise on") discovery->setAdvertising(true);
    if (line == "advertise off") discovery->setAdvertising(false);
    if (line == "refresh") discovery->requestRefresh();
    if (line.starts_with("dump ")) {
      const std::string tag = line.substr(5);
      std::string out = tag + " status " + discovery->status() + "\n";
      for (const ReachableDevice& device : discovery->devices()) {
        out += tag + " device " + device.device.key + "\t" + device.device.deviceId + "\t" +
               device.device.name + "\t" + device.probe.address + "\n";
      }
      std::cout << out << tag << " end" << std::endl;
    }
  }
  responder.request_stop();
  responder.join();
  ::close(listener);
  return 0;
}

std::atomic<int> established{0};
std::atomic<int> failed{0};

void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) ++established;
  if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) ++failed;
}

int runHostile(int count, const std::string& addressText) {
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0),
                                         nullptr, nullptr, &error);
  if (client == nullptr) {
    std::cerr << "client: " << avahi_strerror(error) << std::endl;
    return 1;
  }
  const std::string host = "silent-" + std::to_string(::getpid()) + ".local";
  AvahiAddress address;
  if (avahi_address_parse(addressText.c_str(), AVAHI_PROTO_INET6, &address) == nullptr) return 1;
  int groups = 0;
  AvahiEntryGroup* hostGroup = avahi_entry_group_new(client, onGroup, nullptr);
  if (avahi_entry_group_add_address(hostGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET6,
                                    AvahiPublishFlags(0), host.c_str(), &address) < 0 ||
      avahi_entry_group_commit(hostGroup) < 0) {
    std::cerr << "address: " << avahi_strerror(avahi_client_errno(client)) << std::endl;
    return 1;
  }
  ++groups;
  constexpr int kPerGroup = 16;  // below the daemon's entries-per-group limit
  for (int first = 0; first < count; first += kPerGroup) {
    AvahiEntryGroup* group = avahi_entry_group_new(client, onGroup, nullptr);
    for (int i = first; i < count && i < first + kPerGroup; ++i) {
      const std::string id = "fake-" + std::to_string(i);
      AvahiStringList* txt = nullptr;
      for (const auto& [key, value] : advertisedTxt(id, "Fake " + std::to_string(i))) {
        txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
      }
      const int result = avahi_entry_group_add_service_strlst(
          group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET6, AvahiPublishFlags(0), instanceName(id).c_str(),
          kServiceType, nullptr, host.c_str(), 4000, txt);
      avahi_string_list_free(txt);
      if (result < 0) {
        std::cerr << "service: " << avahi_strerror(result) << std::endl;
        return 1;
      }
    }
    avahi_entry_group_commit(group);
    ++groups;
  }
  avahi_threaded_poll_start(poll);
  for (int i = 0; i < 600 && established.load() + failed.load() < groups; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cout << "published " << count << " established " << established.load() << " failed "
            << failed.load() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  avahi_threaded_poll_stop(poll);
  avahi_client_free(client);
  avahi_threaded_poll_free(poll);
  return 0;
}

}  // namespace
}  // namespace lumaro::remote

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "node") return lumaro::remote::runNode(args[1], args[2]);
  if (args.size() == 3 && args[0] == "hostile") {
    return lumaro::remote::runHostile(std::stoi(args[1]), args[2]);
  }
  std::cerr << "usage: avahi_discovery_node node <deviceId> <name> | hostile <count> <address>"
            << std::endl;
  return 2;
}
