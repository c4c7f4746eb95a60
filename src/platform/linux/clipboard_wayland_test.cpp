// Clipboard capture on Wayland against a small compositor of the test's own that
// announces the globals each case needs.

#include <gtest/gtest.h>
#include <wayland-server.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/scratch_dir.h"
#include "platform/clipboard_source.h"
#include "platform/linux/test_daemon.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// A compositor that only announces globals (clients cannot use them) on a socket in
// `runtimeDir`, served on a thread of its own.
class AnnouncingCompositor {
 public:
  AnnouncingCompositor(const fs::path& runtimeDir, const std::vector<std::string>& globals) {
    // wl_display_add_socket_auto creates its socket under $XDG_RUNTIME_DIR, so the variable must
    // be set before that call.
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir.string());
    display_ = wl_display_create();
    for (const std::string& name : globals) {
      // libwayland keeps the pointer to each wl_interface. Allocating them separately keeps the
      // addresses valid when the vector grows, as only the unique_ptrs move.
      interfaces_.push_back(std::make_unique<Interface>(name));
      wl_global_create(display_, &interfaces_.back()->iface, 1, nullptr, [](wl_client*, void*, uint32_t, uint32_t) {});
    }
    const char* socket = wl_display_add_socket_auto(display_);
    if (socket != nullptr) socket_ = socket;
    // Started last: from here the display belongs to the event loop's thread, so the globals and
    // socket must already exist.
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  // The loop has to end and its thread be joined before the display is destroyed, since
  // wl_display_run uses it until it returns.
  ~AnnouncingCompositor() {
    wl_display_terminate(display_);
    thread_.join();
    wl_display_destroy(display_);
  }
  const std::string& Socket() const { return socket_; }

 private:
  struct Interface {
    // iface.name points into this object's own string, so an Interface must stay where it was
    // built; a short name such as "wl_seat" may even be stored inside the object.
    explicit Interface(std::string n) : name(std::move(n)) {
      iface.name = name.c_str();
      iface.version = 1;
    }
    std::string name;
    wl_interface iface{};
  };
  wl_display* display_ = nullptr;
  std::vector<std::unique_ptr<Interface>> interfaces_;
  std::string socket_;
  std::thread thread_;
};

TEST(WaylandClipboard, SaysWhatClipboardHistoryNeedsFromTheCompositor) {
  const ScratchDir tmp("qv-wayland");
  const fs::path runtime = tmp.Path();
  fs::permissions(runtime, fs::perms::owner_all);
  struct Case {
    std::vector<std::string> globals;
    std::string says;
  };
  // The first case matches no data-control manager and gets the closing message of
  // WaylandClipboardUnavailable; the other two each match one name and must see it quoted back.
  const Case cases[] = {
      {{"wl_compositor", "wl_seat"}, "needs a compositor that offers the data-control protocol"},
      {{"wl_seat", "ext_data_control_manager_v1"}, "the compositor offers ext_data_control_manager_v1"},
      {{"zwlr_data_control_manager_v1"}, "the compositor offers zwlr_data_control_manager_v1"},
  };
  for (const Case& c : cases) {
    AnnouncingCompositor compositor(runtime, c.globals);
    ASSERT_FALSE(compositor.Socket().empty());
    testing::ScopedEnv dir("XDG_RUNTIME_DIR", runtime.string());
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", compositor.Socket());
    auto source = OpenClipboardSource();
    // Opening fails even when a manager is announced; only the reason differs.
    ASSERT_FALSE(source.has_value());
    EXPECT_NE(source.error().Text().find(c.says), std::string::npos) << source.error().Text();
  }

  // With no socket of this name wl_display_connect returns null, so the error comes from
  // WaylandGlobals and quotes $WAYLAND_DISPLAY.
  testing::ScopedEnv dir("XDG_RUNTIME_DIR", runtime.string());
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", "no-such-compositor");
  auto none = OpenClipboardSource();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "cannot reach the Wayland compositor at no-such-compositor");
}

}  // namespace
}  // namespace quorvane::platform
