/*
 * Runs the pairing step of a session over a TLS connection that is already open. A PairingRequest
 * is built from the peer's key hash, the local key hash, the optional nonces and the direction
 * given by the session's role. If the request is pending, the question is shown through the
 * session status and polled for the local answer. Then both sides exchange PairingProof frames,
 * and the request decides with the peer's answer. A watcher thread started by run calls the fail
 * callback once the pairing limit passes; it is stopped at the end of a successful run or by the
 * destructor.
 */
#include "session/pairing_exchange.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/stop_aware_sleep.h"
#include "net/device_identity.h"
#include "net/tls_frame_reader.h"
#include "session/host_event_report.h"
#include "trust/credential_pin_store.h"
#include "trust/pairing_request.h"
#include "wire/control_messages.h"
#include "wire/frame_codec.h"
#include "wire/json_reader.h"
#include "wire/message_type.h"

namespace lumaro::remote {
namespace {

// 120 s overall, and the receive timeout during pairing is the same 120000 ms, so a blocking read
// does not give up before the watcher does.
constexpr auto kPairingLimit = std::chrono::seconds(120);
constexpr int kPairingReceiveTimeoutMs = 120000;
constexpr int kRunningReceiveTimeoutMs = 15000;
// Each pass of the question loop waits at most 25 ms for a hang-up, which also sets how quickly a
// local answer is picked up.
constexpr auto kAnswerPoll = std::chrono::milliseconds(25);

// An empty error text is replaced with a generic one, so a failure always has a message.
void require(bool ok, const std::string& error) {
  if (!ok) throw std::runtime_error(error.empty() ? "Session operation failed" : error);
}

}  // namespace

PairingExchange::PairingExchange(Session& session, TlsConnection& connection,
                                 wire::ProtocolState& protocol, const ServiceConfig& config,
                                 std::function<void(const std::string&)> fail)
    : session_(session),
      connection_(connection),
      protocol_(protocol),
      config_(config),
      fail_(std::move(fail)) {}

// Stopping the watcher here keeps it from calling fail_ after the exchange is gone, for example
// when run threw.
PairingExchange::~PairingExchange() { stopWatcher(); }

void PairingExchange::stopWatcher() {
  // A watcher that was never started, or was already joined, is not joinable, so a second call
  // returns at once.
  if (!watcher_.joinable()) return;
  watcher_.request_stop();
  watcher_.join();
}

// The frame is built with the type code, 0, and the JSON bytes as payload; a write error without
// text is reported as kPeerDisconnected.
void PairingExchange::send(wire::MessageType type, const std::string& json) {
  const std::vector<std::uint8_t> bytes = wire::encode(
      wire::Frame{wire::typeCode(type), 0, std::vector<std::uint8_t>(json.begin(), json.end())});
  std::string error;
  if (!connection_.writeAll(bytes, error)) {
    throw std::runtime_error(error.empty() ? kPeerDisconnected : error);
  }
}

void PairingExchange::setStatus(const std::string& text) {
  session_.setStatusText(text);
  if (config_.logger) config_.logger->log(LogCategory::Network, LogLevel::Info, text);
}

void PairingExchange::run(const std::string& peerId, const std::string& peerName,
                          std::stop_token stop, const std::optional<PairingNonces>& nonces) {
  std::string error;
  require(protocol_.beginPairing(error), error);
  require(connection_.setReceiveTimeout(kPairingReceiveTimeoutMs, error), error);

  // fail_ is called with the timeout text only when sleepFor returns true; stopWatcher requests
  // stop on this thread's token.
  watcher_ = std::jthread([this](std::stop_token own) {
    if (base::sleepFor(kPairingLimit, own)) fail_(kTimeoutText);
  });

  const KeyHash localHash = localKeyHash({config_.dataDirectory, config_.identitySlot});
  std::shared_ptr<PinStore> store = config_.pinStore;
  // Without a configured store, the credential store of the data directory and identity slot is
  // used; tests inject a memory store instead.
  if (!store)
    store = std::make_shared<CredentialPinStore>(config_.dataDirectory, config_.identitySlot);

  PairedDevicePin peer{peerId, peerName, connection_.peerKeyHash()};
  // On the Host the peer is the one viewing, so the request records that the peer viewed this
  // device.
  const PairingDirection direction = session_.role() == SessionRole::Host
                                         ? PairingDirection::PeerViewedThisDevice
                                         : PairingDirection::ThisDeviceViewedPeer;
  PairingRequest request(store, peer, localHash, PairingRequest::Clock::now(), nonces, direction);

  // A request that is not Pending right after construction shows no question, and the proof
  // exchange follows at once.
  const bool asked = request.state() == PairingState::Pending;
  if (asked && config_.logger) {
    // Which code the users compare: without the commitment the code depends on the keys
    // alone, which is what an attacker who removed the extension from a Hello wants.
    config_.logger->log(LogCategory::Network, nonces ? LogLevel::Info : LogLevel::Warning,
                        nonces ? "Pairing code covers both devices' nonces"
                               : "Pairing code without nonce commitment: the peer does not "
                                 "announce it");
  }
  if (asked) {
    const PairingPrompt prompt{request.requestId(), peerName, request.code(),
                               request.identityChanged()};
    session_.updateStatus([&](ServiceStatus& status) {
      status.pairing = prompt;
      status.status = "Compare pairing code on both devices";
    });
    if (config_.logger) {
      config_.logger->log(LogCategory::Network, LogLevel::Info,
                          "Compare pairing code on both devices");
    }
    if (onQuestion_) onQuestion_();
    // The loop ends on a stop request, on any decision, or on expiry.
    while (!stop.stop_requested() && request.state() == PairingState::Pending) {
      if (const auto answer = session_.takePairingAnswer(request.requestId())) {
        request.decideLocally(request.requestId(), *answer, PairingRequest::Clock::now());
      }
      // The request checks its own deadline on each pass, so an unanswered question does not hold
      // the loop forever.
      request.expire(PairingRequest::Clock::now());
      // A peer that gave up (its program ended, its connection closed) takes the
      // question with it at once, instead of leaving it open for the full time.
      const WaitResult hungUp =
          connection_.socket().waitOnce(SocketEvent::PeerFinished, kAnswerPoll);
      // An exception on the socket counts as a hang-up too; the prompt is cleared before throwing
      // so no stale question remains on screen.
      if (hungUp.status == WaitStatus::Ready || hungUp.status == WaitStatus::Exception) {
        session_.updateStatus([](ServiceStatus& status) { status.pairing.reset(); });
        throw std::runtime_error(kPeerDisconnected);
      }
    }
  }
  // Also clears the prompt on the paths where the loop ended without a hang-up, or where no
  // question was shown.
  session_.updateStatus([](ServiceStatus& status) { status.pairing.reset(); });

  // A stop request sends a declining proof even after a local accept.
  const bool localAccepted =
      !stop.stop_requested() &&
      (request.state() == PairingState::AcceptedLocally || request.state() == PairingState::Paired);
  send(wire::MessageType::PairingProof, wire::pairingProofPayload(localAccepted));

  // Each side sends its proof before reading the peer's, so neither waits on the other.
  const wire::Frame proof = readTlsFrame(connection_, wire::kDefaultPayloadLimit);
  if (!proof.is(wire::MessageType::PairingProof)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  // The pin is written here, on the session thread: no status reader waits for the disk.
  request.decideRemotely(wire::readPairingProof(wire::parseJson(proof.payload)),
                         PairingRequest::Clock::now());
  // The request must reach Paired, which the tests show needs both sides to accept; otherwise the
  // request's error text is used, or the declined text if it has none.
  if (request.state() != PairingState::Paired) {
    throw std::runtime_error(request.errorText().empty() ? "Pairing declined or timed out"
                                                         : request.errorText());
  }
  // After confirmPairing the receive timeout drops to the 15 s running value.
  require(protocol_.confirmPairing(error), error);
  require(connection_.setReceiveTimeout(kRunningReceiveTimeoutMs, error), error);
  setStatus("Paired; authorizing session");
  // A pairing counts once, where its question was answered on the Host.
  if (asked && session_.role() == SessionRole::Host) {
    reportHostEvent(config_, HostEvent::PairingSuccess);
  }

  // Reached only on success; if run throws, the destructor stops the watcher.
  stopWatcher();
}

}  // namespace lumaro::remote
