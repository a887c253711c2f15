#pragma once

#include <memory>
#include <string>

#include "logging/buffered_logger.h"
#include "trust/pin_store.h"

namespace lumaro::remote {

class SessionStarter;

// The service's configuration, built by the native interface, copied into the service
// and again into each new session.
struct ServiceConfig {
  std::string deviceId;
  std::string deviceName;
  std::string identitySlot = "v1";
  std::shared_ptr<BufferedLogger> logger;  // may be empty in tests: nothing is logged
  bool advertise = true;
  bool includeAudio = false;  // the remote-audio setting at start
  std::string listenAddress = "::";
  // Empty: each session uses the credential pin store of identitySlot.
  std::shared_ptr<PinStore> pinStore;
  // The network side: listener, discovery, route test and sessions. Empty: the service
  // runs without a listener or discovery, and a tested route cannot become a session.
  std::shared_ptr<SessionStarter> sessions;
};

}  // namespace lumaro::remote
