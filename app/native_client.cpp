#include "app/native_client.h"

#include <memory>

#include "app/update_notifier.h"
#include "lumaro_remote_native.h"

namespace lumaro::remote::app {

NativeClient::NativeClient(bool smoke) : handle_(lmr_open(smoke ? 1 : 0)) {
  if (handle_ == nullptr) fail("lmr_open");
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
  const std::unique_ptr<char, void (*)(void*)> text(lmr_snapshot(handle_), lmr_free);
  if (!text) fail("lmr_snapshot");
  return text.get();
}

Snapshot NativeClient::snapshot() { return parseSnapshot(snapshotText()); }

void NativeClient::command(NativeCommand command, const std::string& text, bool flag) {
  if (lmr_command(handle_, static_cast<int>(command), text.c_str(), flag ? 1 : 0) != 1) {
    fail("lmr_command");
  }
}

void NativeClient::tick() {
  if (lmr_tick(handle_) != 1) fail("lmr_tick");
}

void NativeClient::saveSettings() {
  if (lmr_save_settings(handle_) != 1) fail("lmr_save_settings");
}

void NativeClient::startUpdates() {
  if (lmr_start_updates(handle_, receiveUpdateNotification) != 1) fail("lmr_start_updates");
}

void NativeClient::prepareUpdate() {
  if (lmr_prepare_update(handle_) != 1) fail("lmr_prepare_update");
}

void NativeClient::declineUpdate() {
  if (lmr_decline_update(handle_) != 1) fail("lmr_decline_update");
}

void NativeClient::recoverUpdate() {
  if (lmr_recover_update(handle_) != 1) fail("lmr_recover_update");
}

void NativeClient::close() {
  if (handle_ == nullptr) return;
  if (lmr_close_viewer(handle_) != 1) fail("lmr_close_viewer");
  if (lmr_close(handle_) != 1) fail("lmr_close");
  handle_ = nullptr;
}

}  // namespace lumaro::remote::app
