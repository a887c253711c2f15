#pragma once

// A TLS control connection over the IPv6 loopback between two device identities, each in
// a temporary data directory: what the audio channel and worker tests build their audio
// connection beside. Header-only: it uses the net library, which lumaro_testing itself
// does not link.
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/tls_connection.h"
#include "testing/temp_directory.h"
#include "testing/video_session_fixture.h"
#include "wire/control_messages.h"
#include "wire/protocol_state.h"

namespace lumaro::remote::testing {

class TlsControlPair {
 public:
  TlsControlPair() {
    ControlPair pair;
    auto accepted = std::async(std::launch::async, [&] {
      std::string error;
      auto c = TlsConnection::acceptTls(std::move(pair.host), hostIdentity(), {}, error);
      if (!c) throw std::runtime_error("host TLS: " + error);
      return std::make_unique<TlsConnection>(std::move(*c));
    });
    std::string error;
    auto connected =
        TlsConnection::startClient(std::move(pair.viewer), viewerIdentity(), {}, {}, error);
    if (!connected) throw std::runtime_error("viewer TLS: " + error);
    viewer = std::make_unique<TlsConnection>(std::move(*connected));
    host = accepted.get();
  }

  IdentityLocation hostIdentity() const { return {hostDirectory_.path(), "v1"}; }
  IdentityLocation viewerIdentity() const { return {viewerDirectory_.path(), "v1"}; }

 private:
  TempDirectory hostDirectory_;
  TempDirectory viewerDirectory_;

 public:
  std::unique_ptr<TlsConnection> host;
  std::unique_ptr<TlsConnection> viewer;
};

// A paired session with view consent in the given role: what an audio worker starts with.
inline wire::ProtocolState consentedSession(wire::ProtocolRole role) {
  wire::ProtocolState s;
  std::string e;
  if (!(s.begin(role, "peer-device", wire::kCapabilityView, e) && s.secureTransport(e) &&
        s.beginPairing(e) && s.confirmPairing(e) && s.grantConsent(wire::kCapabilityView, e))) {
    throw std::runtime_error("session state: " + e);
  }
  return s;
}

}  // namespace lumaro::remote::testing
