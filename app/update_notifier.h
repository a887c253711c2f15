#pragma once

// The notifier this program gives lmr_start_updates. The C interface's callback carries
// no context, so notifications wait in one process-wide queue until the main loop
// takes them; the callback itself only queues (it runs on the updater's thread).

#include <vector>

#include "app/native_client.h"

namespace lumaro::remote::app {

// The dispatch given to lmr_start_updates. Any thread.
extern "C" void receiveUpdateNotification(int code);

// The notifications that arrived since the last call, in order. Any thread.
std::vector<int> takeUpdateNotifications();

// What the program does after answering notifications.
enum class UpdateStep { Continue, Exit };

// Answers the notifications that arrived: 1 ends the session and prepares (or declines
// while keepSession, the user being in a session they chose to keep), 2 tells the main
// loop to exit for the installer, 3 recovers. Main thread.
UpdateStep answerUpdateNotifications(NativeClient& core, bool keepSession);

}  // namespace lumaro::remote::app
