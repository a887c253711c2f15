#pragma once

namespace lumaro::remote {

struct NativeInstance;

// The native Viewer window of an instance, owned by the instance and used only on the UI
// thread that calls lmr_tick, lmr_close_viewer and lmr_close.

// A tick or close from a thread other than the first one that ticked is refused with
// kOtherWindowThreadText and changes nothing.
inline constexpr const char* kOtherWindowThreadText = "Native Viewer belongs to another UI thread";

// lmr_tick: without a service nothing happens. While the service's status copy shows a
// streaming Viewer the window is created if needed and fed the copy; otherwise it is
// destroyed.
void tickViewerWindow(NativeInstance& instance);

// lmr_close_viewer: destroys the window if there is one; the session goes on, so the next
// tick of a session still streaming opens a new window.
void closeViewerWindow(NativeInstance& instance);

// lmr_close may not run while the window exists: it must be destroyed on its UI thread.
// Throws "Close native Viewer on its UI thread first" then.
void requireViewerClosed(const NativeInstance& instance);

}  // namespace lumaro::remote
