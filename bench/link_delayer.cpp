// Loss, delay, jitter and reordering of the packets an ip6tables NFQUEUE rule hands to
// this program, for kernels built without the netem queueing discipline (tc netem is
// used wherever it exists; bench/link_impairment.h chooses). Each packet is dropped with
// probability loss%; otherwise sent at once with probability reorder% (as netem
// reorders: those overtake the delayed ones), else held for delay +- jitter ms
// (uniform), so jitter reorders too, as netem's does. Verdicts are given out of order,
// which NFQUEUE allows.
//
// usage: link_delayer <queue> <loss%> <delayMs> <jitterMs> <reorder%>
// Prints "READY" once bound; releases every held packet and exits when stdin closes.
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <libnfnetlink/libnfnetlink.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  Clock::time_point due;
  std::uint32_t id;
  bool operator>(const Held& other) const { return due > other.due; }
};

struct Delayer {
  double loss = 0;
  double delayMs = 0;
  double jitterMs = 0;
  double reorder = 0;
  std::mt19937_64 random{std::random_device{}()};
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
  nfq_q_handle* queue = nullptr;

  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  }
};

int onPacket(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void* context) {
  auto& delayer = *static_cast<Delayer*>(context);
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (header == nullptr) return 0;
  const std::uint32_t id = ntohl(header->packet_id);
  if (delayer.uniform(0, 100) < delayer.loss) {
    return nfq_set_verdict(queue, id, NF_DROP, 0, nullptr);
  }
  if (delayer.uniform(0, 100) < delayer.reorder || delayer.delayMs <= 0) {
    return nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr);
  }
  const double ms =
      std::max(0.0, delayer.delayMs + delayer.uniform(-delayer.jitterMs, delayer.jitterMs));
  delayer.held.push({Clock::now() + std::chrono::microseconds(static_cast<long>(ms * 1000)), id});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: link_delayer <queue> <loss%%> <delayMs> <jitterMs> <reorder%%>\n");
    return 2;
  }
  Delayer delayer;
  const int queueNumber = std::atoi(argv[1]);
  delayer.loss = std::atof(argv[2]);
  delayer.delayMs = std::atof(argv[3]);
  delayer.jitterMs = std::atof(argv[4]);
  delayer.reorder = std::atof(argv[5]);

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("nfq_open");
    return 1;
  }
  delayer.queue =
      nfq_create_queue(handle, static_cast<std::uint16_t>(queueNumber), onPacket, &delayer);
  if (delayer.queue == nullptr || nfq_set_mode(delayer.queue, NFQNL_COPY_META, 0) < 0) {
    std::perror("nfq_create_queue");
    return 1;
  }
  nfq_set_queue_maxlen(delayer.queue, 20000);
  // Room for bursts: a full socket buffer would lose packets we never meant to drop.
  nfnl_rcvbufsiz(nfq_nfnlh(handle), 8 * 1024 * 1024);
  const int fd = nfq_fd(handle);
  std::printf("READY\n");
  std::fflush(stdout);

  std::vector<char> buffer(65536);
  for (;;) {
    int timeoutMs = -1;
    if (!delayer.held.empty()) {
      const auto wait = delayer.held.top().due - Clock::now();
      timeoutMs = static_cast<int>(
          std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
    if (fds[1].revents != 0) {
      char ignored[64];
      if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) nfq_handle_packet(handle, buffer.data(), static_cast<int>(got));
    }
    const auto now = Clock::now();
    while (!delayer.held.empty() && delayer.held.top().due <= now) {
      nfq_set_verdict(delayer.queue, delayer.held.top().id, NF_ACCEPT, 0, nullptr);
      delayer.held.pop();
    }
  }
  while (!delayer.held.empty()) {
    nfq_set_verdict(delayer.queue, delayer.held.top().id, NF_ACCEPT, 0, nullptr);
    delayer.held.pop();
  }
  nfq_destroy_queue(delayer.queue);
  nfq_close(handle);
  return 0;
}
