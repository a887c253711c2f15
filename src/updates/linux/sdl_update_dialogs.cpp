// The updater's dialogs as SDL message boxes on the user's display.
#include <SDL.h>

#include <cstdlib>
#include <string>

#include "updates/update_dialogs.h"

namespace lumaro::remote {

namespace {

// Each dialog is a modal SDL message box that blocks until it is answered.
class SdlUpdateDialogs : public UpdateDialogs {
 public:
  // The dialogs are offered only when DISPLAY names a display.
  bool available() override {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }

  UpdateChoice offer(const AppcastItem& item) override {
    // The version meant for people is preferred, with the feed version as the fallback when it is
    // empty.
    const std::string shown = item.shortVersion.empty() ? item.version : item.shortVersion;
    std::string text = "Lumaro Remote " + shown + " is available (you have 0.7.0).";
    if (!item.releaseNotesLink.empty()) text += "\n\nRelease notes: " + item.releaseNotesLink;
    // The button ids are what ask returns: Enter presses Install and Escape presses Remind me
    // later.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "Install update"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "Remind me later"},
        {0, 2, "Skip this version"},
    };
    // A box that could not be shown or was closed gives -1 and lands on Later, so a failed dialog
    // never installs or skips a version.
    switch (ask("Software update", text, buttons, 3)) {
      case 0:
        return UpdateChoice::Install;
      case 2:
        return UpdateChoice::Skip;
      default:
        return UpdateChoice::Later;
    }
  }

  std::unique_ptr<DownloadProgress> downloadProgress(const AppcastItem& item) override {
    return makeDownloadProgressWindow(
        "Lumaro Remote " + (item.shortVersion.empty() ? item.version : item.shortVersion));
  }

  // Only the Install button (id 0) confirms; Cancel, Escape and a failed box all answer false.
  bool readyToInstall(const AppcastItem&) override {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, "Install and relaunch"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "Cancel"},
    };
    return ask("Software update",
               "The update is downloaded and its signature verified. Remote sessions end "
               "while it installs.",
               buttons, 2) == 0;
  }

 private:
  // The pressed button's id; -1 when the box could not be shown or was closed.
  static int ask(const char* title, const std::string& text,
                 const SDL_MessageBoxButtonData* buttons, int count) {
    // Zero-initialised, so the box has no parent window and the default colour scheme.
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    data.title = title;
    data.message = text.c_str();
    data.numbuttons = count;
    data.buttons = buttons;
    int pressed = -1;
    // SDL_ShowMessageBox returns non-zero when the box could not be shown.
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return -1;
    return pressed;
  }
};

}  // namespace

// The factory for the dialogs used on a desktop display.
std::unique_ptr<UpdateDialogs> makeDisplayDialogs() { return std::make_unique<SdlUpdateDialogs>(); }

}  // namespace lumaro::remote
