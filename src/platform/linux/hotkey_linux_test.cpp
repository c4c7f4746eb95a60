// QUORVANE_HOTKEY: the accelerator text read as GTK reads it, the names the user
// and the portal see, and the warning for text that cannot be used.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "platform/linux/hotkey_linux.h"

namespace quorvane::platform {
namespace {

TEST(HotkeySettingTest, AcceleratorsBecomeCombinationsWithTheirNames) {
  struct Case {
    const char* accelerator;
    const char* name;     // as the user reads it
    const char* trigger;  // as the portal is asked
  };
  for (const Case c : {
           Case{"<Ctrl>space", "Ctrl+Space", "CTRL+space"},
           Case{"<Control>space", "Ctrl+Space", "CTRL+space"},
           Case{"<Super>space", "Super+Space", "LOGO+space"},
           Case{"<Ctrl><Alt>k", "Ctrl+Alt+K", "CTRL+ALT+k"},
           Case{"<Alt><Ctrl>K", "Ctrl+Alt+K", "CTRL+ALT+k"},
           Case{"<Shift><Ctrl>p", "Ctrl+Shift+P", "CTRL+SHIFT+p"},
           Case{"F12", "F12", "F12"},
           Case{"<Shift>F1", "Shift+F1", "SHIFT+F1"},
       }) {
    SCOPED_TRACE(c.accelerator);
    auto combo = ParseHotkey(c.accelerator);
    ASSERT_TRUE(combo.has_value()) << combo.error().Text();
    EXPECT_EQ(HotkeyName(*combo), c.name);
    EXPECT_EQ(PortalTrigger(*combo), c.trigger);
  }
  EXPECT_EQ(ParseHotkey("<Ctrl>space").value(), kCtrlSpace);
  EXPECT_EQ(HotkeyName(kCtrlSpace), "Ctrl+Space");
  EXPECT_EQ(LowerHotkeyName(kCtrlSpace), "ctrl+space");
}

// Bad text warns once at start, saying what is wrong and that Ctrl+Space stays.
TEST(HotkeySettingTest, UnusableTextKeepsCtrlSpaceWithAWarning) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  struct Case {
    const char* setting;
    const char* why;
  };
  for (const Case c : {
           Case{"Ctrl+Space", "it is not a key combination GTK understands"},
           Case{"<Ctrl>", "it is not a key combination GTK understands"},
           Case{"<Bogus>space", "it is not a key combination GTK understands"},
           Case{"k", "without Ctrl, Alt or Super it would take a key needed for typing"},
           Case{"<Shift>a", "without Ctrl, Alt or Super it would take a key needed for typing"},
       }) {
    SCOPED_TRACE(c.setting);
    lines.clear();
    EXPECT_EQ(ResolveHotkey(c.setting), kCtrlSpace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Warning: QUORVANE_HOTKEY=\"" + std::string(c.setting) + "\" is not used: " + c.why +
                            "; give a GTK accelerator such as <Super>space or <Ctrl><Alt>k. Keeping Ctrl+Space");
  }
  lines.clear();
  EXPECT_EQ(ResolveHotkey(""), kCtrlSpace);
  EXPECT_EQ(HotkeyName(ResolveHotkey("<Super>space")), "Super+Space");
  EXPECT_TRUE(lines.empty());
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace quorvane::platform
