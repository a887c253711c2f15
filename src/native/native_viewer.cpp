/*
 * Drives the instance's native Viewer window from the UI thread. Each tick first checks the
 * calling thread, then takes the service through serviceWithDueImage and reads one status copy. A
 * streaming Viewer status creates the window if needed and feeds it that copy; any other status
 * destroys the window. The window reaches the service only through callbacks that hold weak
 * references. The first thread that ticks becomes the window thread, and ticks or closes from any
 * other thread throw.
 */
#include "native/native_viewer.h"

#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "native/native_instance.h"
#include "window/viewer_window.h"

namespace lumaro::remote {
namespace {

// The window reaches the service through these; a service stopped and dropped meanwhile
// (lmr_prepare_update) simply no longer answers.
ViewerWindow::Calls callsInto(const std::shared_ptr<RemoteService>& service) {
  const std::weak_ptr<RemoteService> weak = service;
  ViewerWindow::Calls calls;
  calls.sendFrameSize = [weak](std::uint32_t width, std::uint32_t height, std::uint64_t serial) {
    const auto s = weak.lock();
    // False when the service is gone; otherwise the result is whatever sendFrameSize returns.
    return s && s->sendFrameSize(width, height, serial);
  };
  calls.sendInput = [weak](const NativeInput& event) {
    if (const auto s = weak.lock()) s->sendInput(event);
  };
  calls.sendInputReset = [weak] {
    if (const auto s = weak.lock()) s->sendInputReset();
  };
  calls.setHostEnabled = [weak](bool enabled) {
    if (const auto s = weak.lock()) s->setHostEnabled(enabled);
  };
  calls.disconnect = [weak] {
    if (const auto s = weak.lock()) s->disconnect();
  };
  return calls;
}

// Makes the calling thread the window's thread if none is yet; throws when another
// thread is.
void requireWindowThread(NativeInstance& instance, bool bind) {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id owner{};
  // Binding succeeds only while no thread is recorded. A close passes bind false, so it never
  // claims the window, and from any thread it passes while no owner is recorded.
  if (bind && instance.windowThread.compare_exchange_strong(owner, self)) return;
  owner = instance.windowThread.load();
  if (owner != std::thread::id{} && owner != self) {
    throw std::runtime_error(kOtherWindowThreadText);
  }
}

}  // namespace

void tickViewerWindow(NativeInstance& instance) {
  requireWindowThread(instance, true);
  const auto service = serviceWithDueImage(instance);
  if (!service) return;
  const ServiceStatus status = service->statusCopy();
  if (status.role == SessionRole::Viewer && status.streaming) {
    if (!instance.viewerWindow) {
      instance.viewerWindow = ViewerWindow::create(callsInto(service), instance.logger, true);
    }
    instance.viewerWindow->update(status);
  } else {
    // Both a Host session and a session that is no longer streaming land here, so a later
    // streaming Viewer status opens a fresh window.
    instance.viewerWindow.reset();
  }
}

void closeViewerWindow(NativeInstance& instance) {
  requireWindowThread(instance, false);
  instance.viewerWindow.reset();
}

void requireViewerClosed(const NativeInstance& instance) {
  if (instance.viewerWindow) throw std::runtime_error("Close native Viewer on its UI thread first");
}

}  // namespace lumaro::remote
