/*
 * Wraps one core instance that is either opened here through lmr_open or reached through the
 * running agent's connection. Each method checks agent_ first and forwards there through viaAgent,
 * which rethrows AgentError as NativeError. Otherwise it calls the C function, and when that does
 * not return 1, fail throws with lmr_error's text, or "<step> failed" when that text is empty.
 * close() drops the connection, then closes the Viewer window and the core and clears handle_.
 * After that the destructor, which repeats both closes without checking them, does nothing.
 */
#include "app/native_client.h"

#include <memory>

#include "app/update_notifier.h"
#include "lumaro_remote_native.h"

namespace lumaro::remote::app {

// A null handle throws here, so every library call below runs with a handle; the agent constructor
// leaves handle_ null instead.
NativeClient::NativeClient(bool smoke) : handle_(lmr_open(smoke ? 1 : 0)) {
  if (handle_ == nullptr) fail("lmr_open");
}

NativeClient::NativeClient(std::unique_ptr<AgentConnection> agent) : agent_(std::move(agent)) {}

template <typename Call>
auto NativeClient::viaAgent(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const AgentError& error) {
    throw NativeError(error.what());
  }
}

NativeClient::~NativeClient() {
  if (handle_ != nullptr) {
    lmr_close_viewer(handle_);
    lmr_close(handle_);
  }
}

void NativeClient::fail(const char* step) {
  const std::string reason = lmr_error();
  throw NativeError(reason.empty() ? std::string(step) + " failed" : reason);
}

std::string NativeClient::snapshotText() {
  if (agent_) return viaAgent([&] { return agent_->snapshot(); });
  // The core's text is freed with lmr_free when this scope ends, after the returned string has
  // copied it.
  const std::unique_ptr<char, void (*)(void*)> text(lmr_snapshot(handle_), lmr_free);
  if (!text) fail("lmr_snapshot");
  return text.get();
}

Snapshot NativeClient::snapshot() { return parseSnapshot(snapshotText()); }

void NativeClient::command(NativeCommand command, const std::string& text, bool flag) {
  if (agent_) {
    return viaAgent([&] { agent_->command(static_cast<int>(command), text, flag); });
  }
  if (lmr_command(handle_, static_cast<int>(command), text.c_str(), flag ? 1 : 0) != 1) {
    fail("lmr_command");
  }
}

void NativeClient::tick() {
  if (agent_) return;
  if (lmr_tick(handle_) != 1) fail("lmr_tick");
}

void NativeClient::saveSettings() {
  if (agent_) return viaAgent([&] { agent_->call("SaveSettings"); });
  if (lmr_save_settings(handle_) != 1) fail("lmr_save_settings");
}

void NativeClient::startUpdates() {
  if (agent_) return viaAgent([&] { agent_->call("StartUpdates"); });
  if (lmr_start_updates(handle_, receiveUpdateNotification) != 1) fail("lmr_start_updates");
}

void NativeClient::prepareUpdate() {
  if (agent_) return viaAgent([&] { agent_->call("PrepareUpdate"); });
  if (lmr_prepare_update(handle_) != 1) fail("lmr_prepare_update");
}

void NativeClient::declineUpdate() {
  if (agent_) return viaAgent([&] { agent_->call("DeclineUpdate"); });
  if (lmr_decline_update(handle_) != 1) fail("lmr_decline_update");
}

void NativeClient::recoverUpdate() {
  if (agent_) return viaAgent([&] { agent_->call("RecoverUpdate"); });
  if (lmr_recover_update(handle_) != 1) fail("lmr_recover_update");
}

bool NativeClient::updatePending() {
  if (agent_) return viaAgent([&] { return agent_->updatePending(); });
  // Any result but 1 counts as nothing pending; in library mode this call never throws.
  return lmr_update_pending(handle_) == 1;
}

void NativeClient::cancelUpdates() {
  if (agent_) return viaAgent([&] { agent_->call("CancelUpdates"); });
  if (lmr_cancel_updates(handle_) != 1) fail("lmr_cancel_updates");
}

void NativeClient::close() {
  agent_.reset();
  if (handle_ == nullptr) return;
  // A failure here throws before lmr_close and leaves handle_ set, so the destructor tries both
  // closes again.
  if (lmr_close_viewer(handle_) != 1) fail("lmr_close_viewer");
  if (lmr_close(handle_) != 1) fail("lmr_close");
  handle_ = nullptr;
}

}  // namespace lumaro::remote::app
