#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "updates/appcast.h"

namespace lumaro::remote {

enum class UpdateChoice { Install, Later, Skip };

// How far the update's download is, shown while it runs; gone when destroyed. Used on
// the updater's thread only.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // received of total bytes so far; false once the user closed it (cancel the download).
  virtual bool update(std::uint64_t received, std::uint64_t total) = 0;
};

// The updater's own questions to the user. Called on the updater's thread; each blocks
// until answered.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // False when there is no display to ask on: the check then only logs.
  virtual bool available() = 0;
  // An update is available (its version and notes): install, later or skip this version.
  virtual UpdateChoice offer(const AppcastItem& item) = 0;
  // The download is verified: install now (true) or not.
  virtual bool readyToInstall(const AppcastItem& item) = 0;
  // The download's progress while it runs; null when none can be shown.
  virtual std::unique_ptr<DownloadProgress> downloadProgress(const AppcastItem&) { return nullptr; }
};

// Message boxes on the user's X display; unavailable when none is set.
std::unique_ptr<UpdateDialogs> makeDisplayDialogs();

// A small window on the X display of $DISPLAY with a bar, the percentage in its title and
// heading; closing it cancels. Null when the display cannot be opened. It has a
// connection of its own: the Viewer window's SDL belongs to the UI thread, and SDL has
// no window a second thread may drive (its message boxes, which do, cannot show progress).
std::unique_ptr<DownloadProgress> makeDownloadProgressWindow(const std::string& heading);

}  // namespace lumaro::remote
