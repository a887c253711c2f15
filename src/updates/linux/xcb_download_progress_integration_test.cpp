// The download's progress window on a private Xvfb: what the user sees (the percentage
// in the title) and that closing the window, as a window manager does, cancels.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/eventually.h"
#include "testing/xvfb_fixture.h"
#include "updates/update_dialogs.h"

namespace lumaro::remote {
namespace {

using testing::XvfbFixture;

// The user's side of the display: finds windows by title and closes them.
class Desktop {
 public:
  Desktop() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Desktop() { xcb_disconnect(connection_); }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t result = XCB_ATOM_NONE;
    if (reply != nullptr) result = reply->atom;
    std::free(reply);
    return result;
  }

  // The top-level windows' _NET_WM_NAME titles, with their windows, mapped ones only.
  std::vector<std::pair<xcb_window_t, std::string>> titles() {
    std::vector<std::pair<xcb_window_t, std::string>> found;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (tree == nullptr) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      xcb_get_property_reply_t* name =
          xcb_get_property_reply(connection_,
                                 xcb_get_property(connection_, 0, children[i], atom("_NET_WM_NAME"),
                                                  atom("UTF8_STRING"), 0, 256),
                                 nullptr);
      if (name != nullptr && mapped) {
        found.emplace_back(children[i],
                           std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                       xcb_get_property_value_length(name)));
      }
      std::free(name);
    }
    std::free(tree);
    return found;
  }

  // What a window manager sends when the user presses the close button.
  void close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
};

TEST(DownloadProgressWindow, ShowsThePercentageAndClosingItCancels) {
  if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  XvfbFixture display(800, 600);
  Desktop desktop;
  auto progress = makeDownloadProgressWindow("Lumaro Remote 0.8.0");
  ASSERT_NE(progress, nullptr);

  EXPECT_TRUE(progress->update(0, 4000));
  EXPECT_TRUE(progress->update(1000, 4000));
  xcb_window_t window = 0;
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& [id, title] : desktop.titles()) {
      if (title == "Downloading Lumaro Remote 0.8.0 (25%)") window = id;
    }
    return window != 0;
  })) << "no window titled with 25%";

  EXPECT_TRUE(progress->update(4000, 4000));
  desktop.close(window);
  EXPECT_TRUE(testing::eventually([&] { return !progress->update(4000, 4000); }));
  progress.reset();
  EXPECT_TRUE(desktop.titles().empty());
}

TEST(DownloadProgressWindow, NoneWithoutADisplay) {
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("DISPLAY", ":9999", 1);
  EXPECT_EQ(makeDownloadProgressWindow("Lumaro Remote 0.8.0"), nullptr);
  if (previous != nullptr) {
    ::setenv("DISPLAY", saved.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace lumaro::remote
