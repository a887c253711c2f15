// LumaroVideoCheck: proves on one machine that the video path works end to end
// over ::1, with the same channel, encoder, decoder, capture and wire code as the
// library. Saves no pixels, sends no input, never leaves the machine.
#include <exception>
#include <iostream>
#include <string_view>

#include "video_loopback.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (mode != "--synthetic" && mode != "--desktop") {
    std::cout << "Usage: LumaroVideoCheck --synthetic | --desktop\n"
                 "Local diagnostic only: ::1 video TCP, no saved pixels, no HID. Desktop mode "
                 "captures the primary screen for 30 frames.\n";
    return 2;
  }
  try {
    const lumaro::remote::LoopbackResult result =
        lumaro::remote::runVideoLoopback(mode == "--desktop", {320, 240}, 30);
    std::cout << "H264 loopback decoded " << result.frames << " frames at " << result.width << "x"
              << result.height << " in " << result.seconds
              << " s; hardware=" << (result.hardware ? "yes" : "no")
              << " encoder=" << result.encoderName << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "H264 diagnostic failed: " << error.what() << "\n";
    return 1;
  }
}
