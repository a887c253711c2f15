#pragma once

#include <string>
#include <vector>

namespace lumaro::remote::app {

// `lumaro-remote demo [--seconds N] [--size WxH] [--screenshot FILE]`: the remote desktop
// between two devices on this one machine (see demo.sh). args are the words after
// "demo". Returns the exit status: 2 for bad arguments, 1 when the demo cannot run or
// fails, otherwise the demo's own status.
int runDemoCommand(const std::string& program, const std::vector<std::string>& args);

// The hidden helpers the demo runs: `_demo-desktop` draws the Host's moving desktop on
// $DISPLAY until SIGINT or SIGTERM, `_demo-screenshot FILE` saves $DISPLAY as a PNG.
int runDemoDesktop();
int runDemoScreenshot(const std::vector<std::string>& args);

}  // namespace lumaro::remote::app
