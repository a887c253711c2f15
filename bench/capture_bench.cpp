// Cost of one changed-screen capture on a private Xvfb at 1920x1080 and
// 3840x2160: our DesktopCapture::acquire (input-desktop check, damage check,
// MIT-SHM read into one of its two segments, the picture lent in place) beside a
// bare XShmGetImage of the same rectangle into one segment. Neither side copies
// the picture out of shared memory; both leave it where the server wrote it.
// Each iteration first draws a small rectangle (untimed) so the screen has
// changed. Run with interleaved repetitions (Release build) and read the medians:
//   build/<dir>/bench/capture_bench --benchmark_repetitions=7
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <stop_token>

#include "testing/xvfb_fixture.h"
#include "video/host/desktop_capture.h"

namespace {

using lumaro::remote::DesktopCapture;
using lumaro::remote::testing::XvfbFixture;

void BM_Capture_Ours(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  XvfbFixture server(width, height);
  const auto capture = lumaro::remote::openDesktopCapture();
  std::stop_source never;
  std::uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.fillRect(10, 10, 64, 64, ++colour & 0xFFFFFF);
    state.ResumeTiming();
    auto image = capture->acquire(never.get_token(), DesktopCapture::kMaxWait);
    if (!image) state.SkipWithError("no image after a change");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_Capture_Ours)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

void BM_Capture_BareXShmGetImage(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  XvfbFixture server(width, height);
  Display* d = XOpenDisplay(server.display().c_str());
  const int screen = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  nullptr, &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                     IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  std::uint32_t colour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.fillRect(10, 10, 64, 64, ++colour & 0xFFFFFF);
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
BENCHMARK(BM_Capture_BareXShmGetImage)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
