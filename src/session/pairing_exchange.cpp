#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "session/control_session.h"
#include "trust/credential_pin_store.h"
#include "trust/pairing_request.h"
#include "wire/control_messages.h"
#include "wire/json_reader.h"

// The pairing exchange both roles run right after the Hello exchange: the code the users
// compare, the two answers as PairingProof, and the pin written when both accepted.
namespace lumaro::remote {
namespace {

constexpr auto kPairingLimit = std::chrono::seconds(120);
constexpr int kPairingReceiveTimeoutMs = 120000;
constexpr int kRunningReceiveTimeoutMs = 15000;
constexpr auto kAnswerPoll = std::chrono::milliseconds(25);

}  // namespace

void ControlSession::pairingExchange(const std::string& peerId, const std::string& peerName,
                                     std::stop_token stop) {
  std::string error;
  require(protocol_.beginPairing(error), error);
  require(connection_->setReceiveTimeout(kPairingReceiveTimeoutMs, error), error);

  // The watcher ends a pairing nobody finishes: it fails the session, whose stop shuts the
  // connection down and so ends any read in progress.
  pairingWatcher_ = std::jthread([this](std::stop_token own) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, own, kPairingLimit, [] { return false; }) && !own.stop_requested()) {
      failSession("Pairing timed out (120 seconds)");
    }
  });

  const KeyHash localHash = localKeyHash(identity());
  std::shared_ptr<PinStore> store = config_.pinStore;
  if (!store)
    store = std::make_shared<CredentialPinStore>(config_.dataDirectory, config_.identitySlot);

  PairedDevicePin peer{peerId, peerName, connection_->peerKeyHash()};
  PairingRequest request(store, peer, localHash, PairingRequest::Clock::now());

  const bool asked = request.state() == PairingState::Pending;
  if (asked) {
    const PairingPrompt prompt{request.requestId(), peerName, request.code(),
                               request.identityChanged()};
    updateStatus([&](ServiceStatus& status) {
      status.pairing = prompt;
      status.status = "Compare pairing code on both devices";
    });
    log(LogCategory::Network, LogLevel::Info, "Compare pairing code on both devices");
    while (!stop.stop_requested() && request.state() == PairingState::Pending) {
      if (const auto answer = takePairingAnswer(request.requestId())) {
        request.decideLocally(request.requestId(), *answer, PairingRequest::Clock::now());
      }
      request.expire(PairingRequest::Clock::now());
      std::this_thread::sleep_for(kAnswerPoll);
    }
  }
  updateStatus([](ServiceStatus& status) { status.pairing.reset(); });

  const bool localAccepted =
      !stop.stop_requested() &&
      (request.state() == PairingState::AcceptedLocally || request.state() == PairingState::Paired);
  sendJson(wire::MessageType::PairingProof, wire::pairingProofPayload(localAccepted));

  const wire::Frame proof = readFrame();
  if (!proof.is(wire::MessageType::PairingProof)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  // The pin is written here, on the session thread: no status reader waits for the disk.
  request.decideRemotely(wire::readPairingProof(wire::parseJson(proof.payload)),
                         PairingRequest::Clock::now());
  if (request.state() != PairingState::Paired) {
    throw std::runtime_error(request.errorText().empty() ? "Pairing declined or timed out"
                                                         : request.errorText());
  }
  require(protocol_.confirmPairing(error), error);
  require(connection_->setReceiveTimeout(kRunningReceiveTimeoutMs, error), error);
  setStatus("Paired; authorizing session");

  pairingWatcher_.request_stop();
  pairingWatcher_.join();
}

}  // namespace lumaro::remote
