#include "window/linux/sdl_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "logging/buffered_logger.h"
#include "window/letterbox.h"

namespace lumaro::remote {
namespace {

// A failed SDL call: the step's text, " failed (SDL: ", SDL's own message and ")".
// SDL reports no result codes, so its message stands where a code would.
class RenderError : public std::runtime_error {
 public:
  explicit RenderError(const std::string& operation)
      : std::runtime_error(operation + " failed (SDL: " + SDL_GetError() + ")") {}
};

struct RendererDeleter {
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

constexpr std::uint32_t kMaxSide = 16384;

// The GL renderer string of the context SDL's GL-based renderers made current; empty
// for the others.
std::string glRendererName(const char* driver) {
  if (std::strncmp(driver, "opengl", 6) != 0 || SDL_GL_GetCurrentContext() == nullptr) return {};
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return {};
  const unsigned char* text = getString(0x1F01);  // GL_RENDERER
  return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

bool isSoftwareRasteriser(const SDL_RendererInfo& info, const std::string& adapter) {
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 || std::strcmp(info.name, "software") == 0) {
    return true;
  }
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (adapter.find(name) != std::string::npos) return true;
  }
  return false;
}

class SdlRenderer final : public ViewerRenderer {
 public:
  SdlRenderer(SDL_Window* window, std::shared_ptr<BufferedLogger> logger)
      : window_(window), logger_(std::move(logger)) {}

  ~SdlRenderer() override { dropDevice(); }

  bool present(const Image& image) override {
    if (!visible()) return false;
    if (lostReason_) {
      // Recreated once: a second loss shows up at the next paint.
      log(LogLevel::Warning, "Viewer DirectX device lost; recreating: " + *lostReason_);
      lostReason_.reset();
      dropDevice();
    }
    createDevice();
    const auto [width, height] = outputSize();
    if (width <= 0 || height <= 0) return false;
    draw(image, width, height);
    SDL_RenderPresent(renderer_.get());
    return true;
  }

  BgraImage readBack(const Image& image) override {
    if (!visible()) return {};
    if (lostReason_) {
      lostReason_.reset();
      dropDevice();
    }
    createDevice();
    const auto [width, height] = outputSize();
    if (width <= 0 || height <= 0) return {};
    draw(image, width, height);
    BgraImage result;
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    result.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    result.ptsNs = image ? image->ptsNs : 0;
    // ARGB8888 is B, G, R, A in memory on a little-endian machine: BGRA bytes.
    if (SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_BGRA32, result.pixels.data(),
                             width * 4) != 0) {
      throw RenderError("Read diagnostic Viewer pixels");
    }
    return result;
  }

  void noteDeviceLoss(std::string reason) override {
    if (renderer_) lostReason_ = std::move(reason);
  }

  std::uint64_t uploadCount() const override { return uploads_; }

 private:
  bool visible() const {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    return (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
  }

  std::pair<int, int> outputSize() const {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0) {
      throw std::runtime_error("Cannot read Viewer dimensions");
    }
    return {width, height};
  }

  void createDevice() {
    if (renderer_) return;
    if (window_ == nullptr) throw std::runtime_error("DirectX requires a valid Viewer window");
    // No vertical-sync wait: the UI thread must never block in a present.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // GL on a CPU rasteriser (llvmpipe) took several times as long per picture as SDL's
    // own software renderer drawing straight into the X server (window_bench: 12 to 40
    // against 1 to 3 ms), too slow for 60 pictures a second; without a GPU the software
    // renderer draws, unless SDL_RENDER_DRIVER names a driver. Found out once per process.
    static bool gpuIsSoftware = false;
    const bool useSoftware = gpuIsSoftware && !driverChosen();
    if (useSoftware) drawStraightToTheWindow();
    renderer_.reset(SDL_CreateRenderer(window_, useSoftware ? softwareDriverIndex() : -1, 0));
    if (!renderer_) throw RenderError("Create Viewer renderer");
    SDL_RendererInfo info = rendererInfo();
    std::string adapter = glRendererName(info.name);
    const bool software = useSoftware || isSoftwareRasteriser(info, adapter);
    if (software && std::strcmp(info.name, "software") != 0 && !driverChosen()) {
      gpuIsSoftware = true;
      renderer_.reset();
      drawStraightToTheWindow();
      renderer_.reset(SDL_CreateRenderer(window_, softwareDriverIndex(), 0));
      if (!renderer_) throw RenderError("Create Viewer renderer");
      info = rendererInfo();
      adapter = "CPU instead of " + adapter;
    }
    if (adapter.empty()) adapter = software ? "CPU" : "unknown";
    const char* videoDriver = SDL_GetCurrentVideoDriver();
    log(LogLevel::Info,
        std::string("Viewer renderer: SDL2 ") + (software ? "software" : "hardware") +
            "; renderer=" + info.name + " adapter=" + adapter +
            " videoDriver=" + (videoDriver != nullptr ? videoDriver : "unknown") + " vsync=off");
    if (software && !warnedSoftware_) {
      warnedSoftware_ = true;
      log(LogLevel::Warning,
          "Viewer renderer: no hardware GPU found; drawing with the software rasteriser (" +
              adapter + ")");
    }
  }

  SDL_RendererInfo rendererInfo() {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_.get(), &info) != 0) {
      renderer_.reset();
      throw RenderError("Read Viewer renderer");
    }
    return info;
  }

  // The software renderer's window surface goes to the X server as it is (MIT-SHM), not
  // through a texture of a GL renderer, unless the user decided otherwise.
  static void drawStraightToTheWindow() {
    if (SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) == nullptr) {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
  }

  // The user (or a test) named a driver through SDL_RENDER_DRIVER.
  static bool driverChosen() {
    const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return hint != nullptr && *hint != '\0';
  }

  static int softwareDriverIndex() {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
      SDL_RendererInfo info{};
      if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, "software") == 0) {
        return i;
      }
    }
    return -1;
  }

  void dropDevice() {
    texture_.reset();
    uploaded_.reset();
    renderer_.reset();
  }

  void upload(const Image& image) {
    const BgraImage& img = *image;
    if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide ||
        img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
      throw std::runtime_error("Invalid DirectX BGRA image");
    }
    if (image == uploaded_) return;
    const int width = static_cast<int>(img.width);
    const int height = static_cast<int>(img.height);
    if (texture_ && textureSize_ == std::pair{width, height}) {
      if (SDL_UpdateTexture(texture_.get(), nullptr, img.pixels.data(), width * 4) != 0) {
        throw RenderError("Update Viewer image texture");
      }
    } else {
      texture_.reset();
      uploaded_.reset();
      // XRGB: the alpha byte is ignored, as decoded pictures are opaque.
      texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_XRGB8888,
                                       SDL_TEXTUREACCESS_STATIC, width, height));
      if (!texture_ || SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeLinear) != 0 ||
          SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE) != 0 ||
          SDL_UpdateTexture(texture_.get(), nullptr, img.pixels.data(), width * 4) != 0) {
        texture_.reset();
        throw RenderError("Upload Viewer image");
      }
      textureSize_ = {width, height};
    }
    uploaded_ = image;
    ++uploads_;
  }

  void draw(const Image& image, int width, int height) {
    if (image) {
      upload(image);
    } else {
      uploaded_.reset();
      texture_.reset();
    }
    if (SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255) != 0 ||
        SDL_RenderClear(renderer_.get()) != 0) {
      throw RenderError("Draw Viewer GPU frame");
    }
    if (!image) return;
    const LetterboxRect rect = letterboxRect(width, height, image->width, image->height);
    if (rect.empty()) return;
    const SDL_Rect destination{rect.left, rect.top, rect.width(), rect.height()};
    if (SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &destination) != 0) {
      throw RenderError("Draw Viewer GPU frame");
    }
  }

  void log(LogLevel level, std::string message) const {
    if (logger_) logger_->log(LogCategory::ImageStream, level, std::move(message));
  }

  SDL_Window* const window_;
  const std::shared_ptr<BufferedLogger> logger_;
  RendererPtr renderer_;
  TexturePtr texture_;  // destroyed before the renderer it belongs to
  std::pair<int, int> textureSize_{0, 0};
  Image uploaded_;
  std::optional<std::string> lostReason_;
  std::uint64_t uploads_ = 0;
  bool warnedSoftware_ = false;
};

}  // namespace

std::unique_ptr<ViewerRenderer> openSdlRenderer(SDL_Window* window,
                                                std::shared_ptr<BufferedLogger> logger) {
  return std::make_unique<SdlRenderer>(window, std::move(logger));
}

}  // namespace lumaro::remote
