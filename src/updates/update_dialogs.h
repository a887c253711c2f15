#pragma once

#include <memory>

#include "updates/appcast.h"

namespace lumaro::remote {

enum class UpdateChoice { Install, Later, Skip };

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
};

// Message boxes on the user's X display; unavailable when none is set.
std::unique_ptr<UpdateDialogs> makeDisplayDialogs();

}  // namespace lumaro::remote
