// Cost of one changed-screen capture at 1920x1080 on a private Xvfb: our
// DesktopCapture::acquire (damage check, MIT-SHM read, copy into a tight
// image) beside a bare XShmGetImage of the same rectangle. Each iteration
// first draws a small rectangle (untimed) so the screen has changed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <stdexcept>
#include <stop_token>

#include "testing/xvfb_fixture.h"
#include "video/host/desktop_capture.h"

namespace {

using lumaro::remote::DesktopCapture;
using lumaro::remote::testing::XvfbFixture;

XvfbFixture& server() {
  static XvfbFixture fixture(1920, 1080);
  return fixture;
}

void BM_Capture_Ours(benchmark::State& state) {
  server();
  const auto capture = lumaro::remote::openDesktopCapture();
  std::stop_source never;
  std::uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server().fillRect(10, 10, 64, 64, ++colour & 0xFFFFFF);
    state.ResumeTiming();
    auto image = capture->acquire(never.get_token(), DesktopCapture::kMaxWait);
    if (!image) state.SkipWithError("no image after a change");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_Capture_Ours)->Unit(benchmark::kMicrosecond);

void BM_Capture_BareXShmGetImage(benchmark::State& state) {
  server();
  Display* d = XOpenDisplay(server().display().c_str());
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  nullptr, &shm, 1920, 1080);
  shm.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * 1080, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  std::uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server().fillRect(10, 10, 64, 64, ++colour & 0xFFFFFF);
    state.ResumeTiming();
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(image->data);
  }
  XShmDetach(d, &shm);
  XSync(d, False);
  image->data = nullptr;
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
}
BENCHMARK(BM_Capture_BareXShmGetImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
