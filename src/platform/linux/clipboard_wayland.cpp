// Which clipboard the history follows on Linux, and through which the launcher writes
// it. A Wayland compositor that offers a data-control protocol is followed through
// it; one that offers none (GNOME's) leaves the X11 clipboard of XWayland, which only
// X11 programs fill.

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/clipboard_wayland.h"
#include "platform/linux/hotkey_linux.h"

namespace quorvane::platform {
namespace {
using wlclip::DataControlClient;

class WaylandClipboardSource final : public ClipboardSource {
 public:
  explicit WaylandClipboardSource(std::unique_ptr<DataControlClient> client) : client_(std::move(client)) {}
  Expected<std::optional<ClipboardContent>> Read() override { return client_->Read(); }
  Expected<std::unique_ptr<ClipboardWatch>> Watch(std::function<void()> onChange) override {
    return client_->Watch(std::move(onChange));
  }

 private:
  const std::unique_ptr<DataControlClient> client_;
};

// Where $WAYLAND_DISPLAY leads.
std::string sessionName() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return std::string(runtime != nullptr ? runtime : "") + "/" + (display != nullptr ? display : "");
}

std::string desktopName() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop != nullptr && *desktop != '\0' ? desktop : "the compositor";
}

}  // namespace

Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSourceWayland() {
  auto client = DataControlClient::Open([](const Error& why) {
    log::Printf("Warning: clipboard history stopped following the Wayland clipboard: {}", why);
  });
  if (!client) return Fail(client.error());
  log::Printf("Clipboard history follows the Wayland clipboard through {}", (*client)->Manager());
  return std::unique_ptr<ClipboardSource>(new WaylandClipboardSource(std::move(*client)));
}

Expected<std::unique_ptr<ClipboardSource>> OpenClipboardSource() {
  if (!IsWaylandSession()) {
    auto source = OpenClipboardSourceX11();
    if (source) log::Printf("Clipboard history follows the X11 clipboard");
    return source;
  }
  auto wayland = OpenClipboardSourceWayland();
  if (wayland) return wayland;
  auto x11 = OpenClipboardSourceX11();
  if (!wayland.error().Is(wlclip::ErrNoDataControl)) {
    if (!x11) return Fail(wayland.error());
    log::Printf(
        "Clipboard history follows the X11 clipboard through XWayland ({}), so only X11 programs' copies are "
        "recorded",
        wayland.error());
    return x11;
  }
  if (!x11) {
    return Fail(
        fmt::format("clipboard history on Wayland needs a compositor that offers a data-control protocol "
                    "(ext-data-control-v1 or wlr-data-control), or XWayland; {} offers neither ({})",
                    desktopName(), x11.error()));
  }
  log::Printf(
      "Clipboard history follows the X11 clipboard through XWayland: {} offers no data-control protocol, so "
      "it fills only from X11 and XWayland programs",
      desktopName());
  return x11;
}

Status ClipboardSetText(std::string_view text) {
  if (!IsWaylandSession()) return ClipboardSetTextX11(text);
  // One client for the process: the clipboard keeps our text only while we serve it.
  static Mutex mu;
  static std::unique_ptr<DataControlClient> writer QV_GUARDED_BY(mu);
  static std::string writerSession QV_GUARDED_BY(mu);  // the compositor it talks to
  MutexLock lock(mu);
  std::string session = sessionName();
  if (writer == nullptr || !writer->Alive() || writerSession != session) {
    writer.reset();
    writerSession = session;
    auto opened = DataControlClient::Open();
    if (!opened) {
      // Without the protocol the text goes to XWayland's clipboard, which the
      // compositor hands on to Wayland programs.
      if (opened.error().Is(wlclip::ErrNoDataControl)) return ClipboardSetTextX11(text);
      return Fail("cannot set the clipboard", opened.error());
    }
    writer = std::move(*opened);
  }
  if (auto offered = writer->Offer(clipformats::TextTargets(text)); !offered) {
    return Fail("cannot set the clipboard", offered.error());
  }
  return {};
}

}  // namespace quorvane::platform
