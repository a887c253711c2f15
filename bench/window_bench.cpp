// Paint time of the Viewer window per picture: ViewerRenderer::present of a new image
// object each time (upload into the texture, clear, letterboxed draw, present without
// vertical sync) at 1280x720 and 1920x1080, image and client area of the same size. The
// reference, measured in the same run on the same window system, is the same work done
// with SDL directly (update a texture, clear, copy, present). Both run on SDL's GL
// renderer (llvmpipe where there is no GPU), its software renderer drawing straight into
// the X server, and with no driver named: the window's own choice for ours, SDL's default
// for the reference.
//
// Run: build/<dir>/bench/window_bench (starts its own Xvfb)
// What matters: Ours against Sdl per renderer and size.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "testing/xvfb_fixture.h"
#include "window/linux/sdl_renderer.h"

namespace {

using namespace lumaro::remote;

// "" is the renderer's own choice, as the window makes it (SDL's own default for Sdl).
const char* const kDrivers[] = {"opengl", "software", ""};

std::shared_ptr<const BgraImage> makeImage(int width, int height, std::uint8_t shade) {
  auto image = std::make_shared<BgraImage>();
  image->width = static_cast<std::uint32_t>(width);
  image->height = static_cast<std::uint32_t>(height);
  image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    image->pixels[i] = static_cast<std::uint8_t>((i / 4 + shade) * 7);
  }
  return image;
}

// A window of the size on the benchmark's Xvfb with the driver chosen.
class Window {
 public:
  Window(int width, int height, const char* driver) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
    // The software renderer's surface straight to the X server, as the Viewer renderer
    // does without a GPU; the other rows start from SDL's defaults.
    if (std::string(driver) == "software") {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    } else {
      SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    }
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
    window_ = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_SHOWN);
    if (window_ == nullptr) throw std::runtime_error(SDL_GetError());
  }
  ~Window() {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  SDL_Window* get() const { return window_; }

 private:
  SDL_Window* window_;
};

void BM_Paint_Ours(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const char* driver = kDrivers[state.range(2)];
  Window window(width, height, driver);
  auto renderer = openSdlRenderer(window.get(), nullptr);
  const std::shared_ptr<const BgraImage> images[2] = {makeImage(width, height, 0),
                                                      makeImage(width, height, 1)};
  renderer->present(images[1]);
  std::size_t next = 0;
  for (auto _ : state) {
    // Another image object each time, as in a stream: every paint uploads.
    benchmark::DoNotOptimize(renderer->present(images[next]));
    next ^= 1;
  }
  state.SetLabel(std::string(*driver != 0 ? driver : "default") + " " + std::to_string(width) +
                 "x" + std::to_string(height));
}

void BM_Paint_Sdl(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const char* driver = kDrivers[state.range(2)];
  Window window(width, height, driver);
  SDL_Renderer* renderer = SDL_CreateRenderer(window.get(), -1, 0);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888,
                                           SDL_TEXTUREACCESS_STATIC, width, height);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  const std::shared_ptr<const BgraImage> images[2] = {makeImage(width, height, 0),
                                                      makeImage(width, height, 1)};
  std::size_t next = 0;
  for (auto _ : state) {
    SDL_UpdateTexture(texture, nullptr, images[next]->pixels.data(), width * 4);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    next ^= 1;
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  state.SetLabel(std::string(*driver != 0 ? driver : "default") + " " + std::to_string(width) +
                 "x" + std::to_string(height));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int driver : {0, 1, 2}) {
    b->Args({1280, 720, driver});
    b->Args({1920, 1080, driver});
  }
  b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(BM_Paint_Ours)->Apply(sizes);
BENCHMARK(BM_Paint_Sdl)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lumaro::remote::testing::XvfbFixture xvfb(1920, 1080);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
