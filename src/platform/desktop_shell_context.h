#pragma once
// What every shell answers alike: opening URLs with the desktop, writing the
// clipboard and the log of shell operations, each operation recorded in that log.
// A shell derives from it and adds its window.

#include <string_view>

#include "platform/clipboard_source.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace quorvane::platform {

class DesktopShellContext : public ShellContext {
 public:
  Status BrowserOpenURL(std::string_view url) override {
    log_.Record("BrowserOpenURL", OrderedJson::array({url}));
    return OpenWithDefaultHandler(url);
  }
  Status ClipboardSetText(std::string_view text) override {
    log_.RecordClipboardText(text);
    return platform::ClipboardSetText(text);
  }
  OrderedJson ShellLog() override { return log_.Snapshot(); }

 protected:
  ShellOpLog log_;
};

}  // namespace quorvane::platform
