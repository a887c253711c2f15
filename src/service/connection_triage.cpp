/*
 * Accepted control connections move from the acceptor thread, through startPeek, to a peek thread
 * per connection and then to the worker. startPeek applies the total and per-address limits. The
 * peek thread lets answerProbe read the first bytes, then either queues the socket in tls_ or
 * releases its count. takeTls, on the worker, pops the queue and releases the count. All shared
 * state sits under mutex_, and ready_ wakes takeTls both for a queued connection and for an
 * acceptor failure. A connection counts as pending from startPeek until peek drops it or takeTls
 * hands it over.
 */
#include "service/connection_triage.h"

#include <string>
#include <vector>

#include "net/probe_responder.h"

namespace lumaro::remote {

ConnectionTriage::ConnectionTriage(std::unique_ptr<ControlListener> listener, Limits limits,
                                   Checks checks, std::shared_ptr<BufferedLogger> logger)
    : listener_(std::move(listener)),
      limits_(limits),
      logger_(std::move(logger)),
      checks_(std::move(checks)) {
  // Started in the body, after every member acceptLoop reads (listener_, checks_, mutex_) is
  // initialized.
  acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

ConnectionTriage::~ConnectionTriage() {
  // The acceptor goes first, so no new entry can enter peeks_ after the swap below.
  acceptor_.request_stop();
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Peek> peeks;
  {
    const std::lock_guard lock(mutex_);
    // Joining happens after the lock is released, because each peek takes mutex_ on its way out.
    peeks.swap(peeks_);
  }
  // Each peek notices its stop within one 50 ms step; it then only touches the counters,
  // which are still here.
  for (Peek& peek : peeks) peek.thread.request_stop();
  for (Peek& peek : peeks) {
    if (peek.thread.joinable()) peek.thread.join();
  }
}

void ConnectionTriage::log(LogLevel level, const std::string& message) const {
  if (logger_) logger_->log(LogCategory::Network, level, message);
}

std::size_t ConnectionTriage::pending() const {
  const std::lock_guard lock(mutex_);
  return pending_;
}

void ConnectionTriage::acceptLoop(std::stop_token stop) {
  try {
    while (!stop.stop_requested()) {
      Socket socket = listener_->acceptOne(stop);
      // Finished peeks are joined here, so their threads never pile up.
      std::vector<std::jthread> finished;
      {
        const std::lock_guard lock(mutex_);
        for (auto it = peeks_.begin(); it != peeks_.end();) {
          if (it->done) {
            // The moved-out jthreads are joined by finished.clear(), after the lock is released,
            // so the worker and other peeks are not held up meanwhile.
            finished.push_back(std::move(it->thread));
            it = peeks_.erase(it);
          } else {
            ++it;
          }
        }
      }
      finished.clear();
      // An invalid socket still ran the reaping pass above; a connection arriving with Host mode
      // off is dropped unpeeked when socket goes out of scope.
      if (!socket.valid() || !checks_.hostEnabled()) continue;
      Ipv6Endpoint peer;
      if (socket.peerEndpoint(peer) != 0) continue;
      startPeek(std::move(socket), peer.address.bytes);
    }
  } catch (...) {
    const std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
    ready_.notify_all();
  }
}

void ConnectionTriage::startPeek(Socket socket, const AddressKey& address) {
  const std::lock_guard lock(mutex_);
  // operator[] inserts a zero count for a new address; a refusal erases it again, so perAddress_
  // only holds addresses with something pending. With the defaults, a fifth connection from an
  // address with four pending gets the per-address message, and any connection while 16 are
  // pending gets the overall one.
  std::size_t& fromAddress = perAddress_[address];
  if (pending_ >= limits_.total || fromAddress >= limits_.perAddress) {
    const bool overall = pending_ >= limits_.total;
    if (fromAddress == 0) perAddress_.erase(address);
    log(LogLevel::Warning, "Refused control connection from " + Ipv6Address{address}.toString() +
                               (overall ? ": too many connections pending"
                                        : ": too many connections pending from this address"));
    return;  // closed here, before a byte was read
  }
  ++fromAddress;
  ++pending_;
  peeks_.emplace_back();
  // std::list iterators survive other entries being inserted or erased, so the peek thread can
  // keep self; it only touches self->done under mutex_, after thread has been assigned here.
  const auto self = std::prev(peeks_.end());
  self->thread =
      std::jthread([this, address, self, socket = std::move(socket)](std::stop_token stop) mutable {
        peek(std::move(socket), address, self, stop);
      });
}

void ConnectionTriage::peek(Socket socket, AddressKey address, std::list<Peek>::iterator self,
                            std::stop_token stop) {
  // The deadline is fixed once: the whole peek, probe reply included, gets limits_.peek (3 s by
  // default).
  const auto deadline = std::chrono::steady_clock::now() + limits_.peek;
  // Host mode switched off meanwhile closes the connection: a probe gets no reply then
  // either.
  const ProbeAdmission probed = answerProbe(socket, deadline, stop, [this] {
    return checks_.sessionRunning() || !checks_.hostEnabled();
  });
  // Host mode is asked again after the peek, so a TLS start that arrived just as Host mode went
  // off is still dropped.
  const bool keep = probed == ProbeAdmission::Tls && checks_.hostEnabled();
  const std::lock_guard lock(mutex_);
  if (keep && !stop.stop_requested()) {
    // Still pending, and still counted against its address, until the worker takes it.
    tls_.emplace_back(std::move(socket), address);
    ready_.notify_all();
  } else {
    // Dropped connections, including those cut off by the destructor's stop, give back their slot
    // at once; the socket closes when this thread returns.
    releaseLocked(address);
  }
  // The destructor may have taken the list (and so this entry) already.
  if (!stop.stop_requested()) self->done = true;
}

void ConnectionTriage::releaseLocked(const AddressKey& address) {
  --pending_;
  const auto it = perAddress_.find(address);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

Socket ConnectionTriage::takeTls(std::chrono::milliseconds wait, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The stop_token overload returns early on stop; the predicate also wakes on failure_, so the
  // worker learns of an acceptor failure within one wait.
  ready_.wait_for(lock, stop, wait, [this] { return !tls_.empty() || failure_; });
  if (tls_.empty()) {
    // Queued connections are handed over before a failure is rethrown; failure_ is never cleared,
    // so every later call with an empty queue rethrows it.
    if (failure_) std::rethrow_exception(failure_);
    return Socket();
  }
  auto [socket, address] = std::move(tls_.front());
  tls_.pop_front();
  // The slot is released only here, so a connection waiting for the worker keeps counting against
  // both limits.
  releaseLocked(address);
  return std::move(socket);
}

}  // namespace lumaro::remote
