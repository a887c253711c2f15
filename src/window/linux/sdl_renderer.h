#pragma once

#include <memory>

#include "window/viewer_renderer.h"

struct SDL_Window;

namespace lumaro::remote {

class BufferedLogger;

// The Viewer renderer over SDL2's 2D renderer on window (which must outlive it). The
// first driver SDL can open wins, so a GPU driver is preferred and the software
// rasteriser is the last resort; SDL_RENDER_DRIVER chooses one explicitly.
std::unique_ptr<ViewerRenderer> openSdlRenderer(SDL_Window* window,
                                                std::shared_ptr<BufferedLogger> logger);

}  // namespace lumaro::remote
