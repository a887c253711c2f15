/*
 * Collects update codes from the updater's callback in one mutex-guarded queue, which the main
 * thread drains and answers in arrival order. Code 1 declines the update while keepSession, or
 * otherwise ends any busy session and prepares the update. Code 2 returns Exit at once. Code 3
 * recovers.
 */
#include "app/update_notifier.h"

#include <cstdio>
#include <mutex>

namespace lumaro::remote::app {

namespace {

std::mutex queueMutex;
std::vector<int> queued;

}  // namespace

extern "C" void receiveUpdateNotification(int code) {
  const std::lock_guard lock(queueMutex);
  queued.push_back(code);
}

std::vector<int> takeUpdateNotifications() {
  const std::lock_guard lock(queueMutex);
  std::vector<int> taken;
  // Swapping empties the queue under the lock, so the answers below run without holding the mutex
  // while callbacks keep queuing.
  taken.swap(queued);
  return taken;
}

UpdateStep answerUpdateNotifications(NativeClient& core, bool keepSession) {
  for (const int code : takeUpdateNotifications()) {
    switch (code) {
      case 1:
        if (keepSession) {
          std::printf("An update is ready; it waits while this session runs.\n");
          core.declineUpdate();
        } else {
          // Only a busy session is disconnected before preparing.
          if (core.snapshot().busy) core.command(NativeCommand::Disconnect);
          std::printf("Installing an update: remote sessions stop.\n");
          core.prepareUpdate();
        }
        break;
      case 2:
        std::printf("The update is installed; lumaro-remote exits. Start it again to use it.\n");
        return UpdateStep::Exit;
      case 3:
        std::printf("The update did not go ahead.\n");
        core.recoverUpdate();
        break;
      // Unknown codes are ignored.
      default:
        break;
    }
    std::fflush(stdout);
  }
  return UpdateStep::Continue;
}

}  // namespace lumaro::remote::app
