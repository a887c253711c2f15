#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "net/tls_connection.h"
#include "session/service_config.h"
#include "session/session.h"
#include "trust/pairing_commitment.h"
#include "wire/message_type.h"
#include "wire/protocol_state.h"

namespace lumaro::remote {

// The pairing exchange both roles run right after the Hello exchange: the code the users
// compare, the two answers as PairingProof, and the pin written when both accepted. Its
// watcher ends a pairing nobody finishes within 120 seconds through fail, whose stop of
// the session shuts the connection down and so ends any read in progress.
//
// Threads: run() on the session thread; the watcher calls fail on a thread of its own.
// session, connection, protocol and config must outlive the exchange.
class PairingExchange {
 public:
  static constexpr const char* kTimeoutText = "Pairing timed out (120 seconds)";

  PairingExchange(Session& session, TlsConnection& connection, wire::ProtocolState& protocol,
                  const ServiceConfig& config, std::function<void(const std::string&)> fail);
  // Stops and joins the watcher.
  ~PairingExchange();

  PairingExchange(const PairingExchange&) = delete;
  PairingExchange& operator=(const PairingExchange&) = delete;

  // Called on the session thread once the question is shown to the user.
  void onQuestion(std::function<void()> shown) { onQuestion_ = std::move(shown); }

  // Runs the exchange with the peer's authenticated key; raises when it does not end
  // paired. The watcher runs from the start until the exchange ends paired (or the
  // exchange is destroyed). Called once. nonces: the two nonces of the commitment
  // extension when both sides took part (the code then covers them), else none.
  void run(const std::string& peerId, const std::string& peerName, std::stop_token stop,
           const std::optional<PairingNonces>& nonces = std::nullopt);

 private:
  void send(wire::MessageType type, const std::string& json);
  void setStatus(const std::string& text);
  void stopWatcher();

  Session& session_;
  TlsConnection& connection_;
  wire::ProtocolState& protocol_;
  const ServiceConfig& config_;
  const std::function<void(const std::string&)> fail_;
  std::function<void()> onQuestion_;
  std::jthread watcher_;
};

}  // namespace lumaro::remote
