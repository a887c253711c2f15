// The C interface of libLumaroRemoteNative.so. Every export but lmr_api_version,
// lmr_error and lmr_free runs inside guardedCall, so no exception crosses into
// the caller and each call leaves the thread's error text empty or set.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "lumaro_remote_native.h"
#include "native/last_error.h"
#include "native/native_command.h"
#include "native/native_instance.h"
#include "native/native_viewer.h"
#include "native/status_snapshot.h"
#include "native/utf8_repair.h"

using lumaro::remote::guardedCall;
using lumaro::remote::NativeInstance;

namespace {

// Every handle-taking export except lmr_close calls this, so a null handle becomes a failed call
// with this text rather than a null dereference.
NativeInstance& instanceOf(void* handle) {
  if (handle == nullptr) {
    throw std::runtime_error("Native service is unavailable");
  }
  return *static_cast<NativeInstance*>(handle);
}

char* copyToCaller(const std::string& text) {
  // Copied with malloc, terminating NUL included, because the caller releases it through lmr_free,
  // which calls free.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

// Not wrapped in guardedCall, so it leaves the thread's error text as it was.
int lmr_api_version(void) { return 1; }

void* lmr_open(int smokeTest) {
  return guardedCall(
      [&]() -> void* { return lumaro::remote::openNativeInstance(smokeTest != 0).release(); },
      static_cast<void*>(nullptr));
}

int lmr_close(void* handle) {
  return guardedCall(
      [&] {
        // A null handle closes successfully with nothing to do. requireViewerClosed runs first, so
        // if it throws, no unique_ptr is built and the instance stays alive behind the handle.
        if (handle != nullptr) {
          lumaro::remote::requireViewerClosed(instanceOf(handle));
          lumaro::remote::closeNativeInstance(
              std::unique_ptr<NativeInstance>(static_cast<NativeInstance*>(handle)));
        }
        return 1;
      },
      0);
}

int lmr_tick(void* handle) {
  return guardedCall(
      [&] {
        lumaro::remote::tickViewerWindow(instanceOf(handle));
        return 1;
      },
      0);
}

char* lmr_snapshot(void* handle) {
  return guardedCall(
      [&] { return copyToCaller(lumaro::remote::buildStatusSnapshot(instanceOf(handle))); },
      static_cast<char*>(nullptr));
}

int lmr_command(void* handle, int command, const char* text, int flag) {
  return guardedCall(
      [&] {
        // A null text reaches the command as an empty string, and any nonzero flag as true.
        lumaro::remote::runNativeCommand(instanceOf(handle), command, text != nullptr ? text : "",
                                         flag != 0);
        return 1;
      },
      0);
}

int lmr_close_viewer(void* handle) {
  return guardedCall(
      [&] {
        lumaro::remote::closeViewerWindow(instanceOf(handle));
        return 1;
      },
      0);
}

int lmr_save_settings(void* handle) {
  return guardedCall(
      [&] {
        lumaro::remote::saveInstanceSettings(instanceOf(handle));
        return 1;
      },
      0);
}

int lmr_start_updates(void* handle, void (*dispatch)(int)) {
  return guardedCall(
      [&] {
        NativeInstance& instance = instanceOf(handle);
        // The handle is checked first, so a null handle reports the unavailable service even when
        // dispatch is missing too.
        if (dispatch == nullptr) {
          throw std::runtime_error("Missing update dispatcher");
        }
        lumaro::remote::startInstanceUpdates(instance, dispatch);
        return 1;
      },
      0);
}

int lmr_update_pending(void* handle) {
  return guardedCall(
      [&] {
        // pending() becomes 1 or 0; a failure also returns 0, so only lmr_error() tells a failure
        // from "nothing pending".
        return lumaro::remote::withUpdater(instanceOf(handle), false,
                                           [](lumaro::remote::Updater& u) { return u.pending(); })
                   ? 1
                   : 0;
      },
      0);
}

int lmr_prepare_update(void* handle) {
  return guardedCall(
      [&] {
        NativeInstance& instance = instanceOf(handle);
        // Workers stop before the log is flushed, so the flush covers what they logged last; the
        // call waits on flush() for its result and hands that result to prepared.
        lumaro::remote::stopNativeService(instance);
        instance.logger->log(lumaro::remote::LogCategory::Update, lumaro::remote::LogLevel::Info,
                             "WPF stopped all remote workers; flushing LOG");
        const bool flushed = instance.logger->flush().get();
        lumaro::remote::withUpdater(instance, 0, [&](lumaro::remote::Updater& u) {
          u.prepared(flushed);
          return 0;
        });
        return 1;
      },
      0);
}

int lmr_decline_update(void* handle) {
  return guardedCall(
      [&] {
        lumaro::remote::withUpdater(instanceOf(handle), 0, [](lumaro::remote::Updater& u) {
          u.declined();
          return 0;
        });
        return 1;
      },
      0);
}

int lmr_recover_update(void* handle) {
  return guardedCall(
      [&] {
        NativeInstance& instance = instanceOf(handle);
        // In smoke mode no service is restarted and only the updater recovers.
        if (!instance.smokeMode) lumaro::remote::startNativeService(instance);
        lumaro::remote::withUpdater(instance, 0, [](lumaro::remote::Updater& u) {
          u.recover();
          return 0;
        });
        return 1;
      },
      0);
}

int lmr_cancel_updates(void* handle) {
  return guardedCall(
      [&] {
        lumaro::remote::withUpdater(instanceOf(handle), 0, [](lumaro::remote::Updater& u) {
          u.cancel();
          return 0;
        });
        return 1;
      },
      0);
}

// Not guarded, so reading the text never changes it.
const char* lmr_error(void) { return lumaro::remote::lastErrorText(); }

// Meant for memory this library hands out, such as the text returned by lmr_snapshot.
void lmr_free(void* p) { std::free(p); }

}  // extern "C"
