/*
 * Every status read or write happens under the session's mutex. The end and pairing calls make
 * their status change and set the ending mark or the pairing answer under that same lock. The
 * base's virtual hooks are empty, so a plain Session takes no image, drops input and refuses every
 * FrameSize.
 */
#include "session/session.h"

#include <utility>

namespace lumaro::remote {

// A new session starts busy with role and serial copied into its status, so every status copy
// identifies the session it came from.
Session::Session(SessionRole role, std::uint64_t serial) : role_(role), serial_(serial) {
  status_.status = "Securing connection";
  status_.busy = true;
  status_.role = role;
  status_.sessionSerial = serial;
}

ServiceStatus Session::statusCopy() const {
  const std::lock_guard lock(mutex_);
  ServiceStatus copy = status_;
  addLiveFigures(copy);
  return copy;
}

void Session::updateStatus(const std::function<void(ServiceStatus&)>& change) {
  const std::lock_guard lock(mutex_);
  change(status_);
}

void Session::setStatusText(std::string text) {
  const std::lock_guard lock(mutex_);
  status_.status = std::move(text);
}

void Session::stopWithStatus(std::string text) {
  {
    const std::lock_guard lock(mutex_);
    status_.status = std::move(text);
    ending_ = true;
  }
  // Unlike endWithStatus, this always replaces an earlier reason, then requests the stop outside
  // the lock.
  requestEndByUser();
}

bool Session::endWithStatus(std::string text) {
  {
    const std::lock_guard lock(mutex_);
    // A later reason is refused: a timeout after the user's disconnect keeps the disconnect's
    // text.
    if (ending_ || stopRequested()) return false;
    status_.status = std::move(text);
    ending_ = true;
  }
  requestStop();
  return true;
}

bool Session::updateWhileRunning(const std::function<void(ServiceStatus&)>& change) {
  const std::lock_guard lock(mutex_);
  if (ending_ || stopRequested()) return false;
  change(status_);
  return true;
}

void Session::finish(const std::function<void(ServiceStatus&)>& change) {
  const std::lock_guard lock(mutex_);
  change(status_);
  // The flag is set before the lock is released, so no statusCopy can return the final status
  // while finished() is still false.
  finished_.store(true);
}

void Session::answerPairing(const std::string& requestId, bool accept) {
  const std::lock_guard lock(mutex_);
  // An answer to an older or absent question is dropped; a repeated answer to the current one
  // replaces the stored one.
  if (status_.pairing && status_.pairing->requestId == requestId) {
    pairingAnswer_.emplace(requestId, accept);
  }
}

std::optional<bool> Session::takePairingAnswer(const std::string& requestId) {
  const std::lock_guard lock(mutex_);
  if (!pairingAnswer_ || pairingAnswer_->first != requestId) return std::nullopt;
  const bool accept = pairingAnswer_->second;
  // Taking the answer clears it, so each answer is read once.
  pairingAnswer_.reset();
  return accept;
}

bool Session::offerFrameSize(std::uint32_t width, std::uint32_t height) {
  const std::lock_guard lock(mutex_);
  if (role_ != SessionRole::Viewer || !status_.streaming || !status_.frameSizeSupported ||
      stopRequested()) {
    return false;
  }
  return storeFrameSize(width, height);
}

void Session::takeDueImage(std::int64_t /*nowNs*/) {}

void Session::sendInput(const NativeInput& /*event*/) {}

void Session::sendInputReset() {}

void Session::addLiveFigures(ServiceStatus& /*status*/) const {}

bool Session::storeFrameSize(std::uint32_t /*width*/, std::uint32_t /*height*/) { return false; }

}  // namespace lumaro::remote
