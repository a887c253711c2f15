/*
 * Reads the display's geometry, scale and screen saver state over an X11Connection.
 * queryPrimaryOutput settles on RandR 1.3, reads the screen resources and the primary output, and
 * hands each candidate output to outputGeometry, which follows output to CRTC to mode and gives
 * nothing for an unusable one. scalePercent parses Xft.dpi out of the root window's
 * RESOURCE_MANAGER property. The screen saver check is split into a send and a read, so its reply
 * can be collected later. nativeDisplayResolution opens a connection of its own and combines the
 * geometry with the scale.
 */
#include "desktop/linux/x11_display.h"

#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/native_display_resolution.h"

namespace lumaro::remote::platform {

namespace {

std::optional<PrimaryOutput> outputGeometry(
    X11Connection& x, const xcb_randr_get_screen_resources_current_reply_t& resources,
    xcb_randr_output_t output) {
  const auto info = x.reply(xcb_randr_get_output_info, xcb_randr_get_output_info_reply, output,
                            resources.config_timestamp);
  // A disconnected output, or one without a CRTC, gives nothing, so the caller moves on to the
  // next candidate.
  if (info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) {
    return std::nullopt;
  }
  const auto crtc = x.reply(xcb_randr_get_crtc_info, xcb_randr_get_crtc_info_reply, info->crtc,
                            resources.config_timestamp);
  // A CRTC with no mode or with a zero size does not count as showing anything, so the output is
  // skipped.
  if (crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  PrimaryOutput out;
  out.x = crtc->x;
  out.y = crtc->y;
  out.width = crtc->width;
  out.height = crtc->height;
  out.rotation = crtc->rotation;
  // The mode list comes from the same resources reply. The loop has no break, so the last matching
  // id wins. When no id matches, modeWidth and modeHeight stay 0.
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(&resources);
  const int modeCount = xcb_randr_get_screen_resources_current_modes_length(&resources);
  for (int i = 0; i < modeCount; ++i) {
    if (modes[i].id == crtc->mode) {
      out.modeWidth = modes[i].width;
      out.modeHeight = modes[i].height;
    }
  }
  return out;
}

}  // namespace

std::optional<PrimaryOutput> queryPrimaryOutput(X11Connection& x) {
  // Without RandR the connection's screen size stands for the output, its mode size equals it, and
  // rotation keeps its default of 1.
  if (x.extension(xcb_randr_id) == nullptr) {
    PrimaryOutput whole;
    whole.width = x.screen().width_in_pixels;
    whole.height = x.screen().height_in_pixels;
    whole.modeWidth = whole.width;
    whole.modeHeight = whole.height;
    return whole;
  }
  try {
    // GetScreenResourcesCurrent and GetOutputPrimary need RandR 1.3, and the
    // server answers a client by the version it announced.
    x.reply(xcb_randr_query_version, xcb_randr_query_version_reply, 1, 3);
    const auto resources = x.reply(xcb_randr_get_screen_resources_current,
                                   xcb_randr_get_screen_resources_current_reply, x.root());
    const auto primary =
        x.reply(xcb_randr_get_output_primary, xcb_randr_get_output_primary_reply, x.root());
    // The primary is tried first. If it is unusable, every output is scanned in the server's
    // order, and that scan includes the primary again.
    if (primary->output != XCB_NONE) {
      if (auto out = outputGeometry(x, *resources, primary->output)) return out;
    }
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
      if (auto out = outputGeometry(x, *resources, outputs[i])) return out;
    }
  } catch (const X11RequestError&) {
    // An output removed between the queries, or a server refusing RandR:
    // no usable primary output.
  }
  return std::nullopt;
}

std::uint32_t scalePercent(X11Connection& x) {
  // Xlib's XResourceManagerString reads the same property at connect time,
  // with the same length limit.
  const auto property = x.reply(xcb_get_property, xcb_get_property_reply, 0, x.root(),
                                XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 100000000 / 4);
  // An absent property comes back with format 0, so a server with no resource database gives 100
  // here.
  if (property->format != 8) return 100;
  std::string_view rest(static_cast<const char*>(xcb_get_property_value(property.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
  constexpr std::string_view key = "Xft.dpi:";
  // Lines are split on '\n'. A last line without a newline is still examined, because find gives
  // npos and substr then takes the rest.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // The key must start the line exactly. The first matching line decides, since every path after
    // this point returns.
    if (line.substr(0, key.size()) != key) continue;
    const std::string value(line.substr(key.size()));
    char* parsed = nullptr;
    // strtod skips the leading tab. For example, "\t144" parses as 144, and 144 / 96 * 100 gives
    // 150.
    const double dpi = std::strtod(value.c_str(), &parsed);
    // "large" leaves parsed at the start of the string, and "-5" is not positive; both give 0,
    // which marks Xft.dpi as present but unusable.
    if (parsed == value.c_str() || !std::isfinite(dpi) || dpi <= 0) return 0;
    // The clamp to 1e6 keeps the result near 1041667, well within uint32.
    return static_cast<std::uint32_t>(std::lround(std::min(dpi, 1e6) / 96.0 * 100.0));
  }
  return 100;
}

ScreenSaverQuery askScreenSaver(X11Connection& x) {
  // Without the extension the server cannot blank or lock through it.
  if (x.extension(xcb_screensaver_id) == nullptr) return std::nullopt;
  // Only the request goes out here; the reply is read by screenSaverOn.
  return x.send(xcb_screensaver_query_info, x.root());
}

bool screenSaverOn(X11Connection& x, ScreenSaverQuery query) {
  // An empty query means the extension is missing, and it reads as a screen saver that is off.
  if (!query) return false;
  return x.replyTo(*query, xcb_screensaver_query_info_reply)->state == XCB_SCREENSAVER_STATE_ON;
}

bool screenSaverActive(X11Connection& x) { return screenSaverOn(x, askScreenSaver(x)); }

}  // namespace lumaro::remote::platform

namespace lumaro::remote {

DisplayResolution nativeDisplayResolution() {
  const auto connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Cannot query native display geometry");
  std::optional<platform::PrimaryOutput> output;
  std::uint32_t scale = 0;
  // A runtime_error from either query is reported the same way as having no output. A scale of 0
  // is passed on for displayResolutionFromPixels to judge.
  try {
    output = platform::queryPrimaryOutput(*connection);
    scale = platform::scalePercent(*connection);
  } catch (const std::runtime_error&) {
    output.reset();
  }
  if (!output) throw std::runtime_error("Primary display scale unavailable");
  return displayResolutionFromPixels(output->width, output->height, scale);
}

}  // namespace lumaro::remote
