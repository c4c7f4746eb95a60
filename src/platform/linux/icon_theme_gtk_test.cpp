/*
 * Checks both steps of icon lookup, ObtainIconHandle and then RenderIconPNG, on real files and the
 * installed icon themes. One test follows handles through to PNG bytes and reads the header back;
 * the others mostly compare handle keys, where equal keys mean the same icon. All tests share one
 * scratch directory, so file names must not clash between them. The home variables are redirected
 * before GLib should first look up the user's data folder.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/icon_theme.h"
#include "platform/linux/test_daemon.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

struct PngHeader {
  unsigned width = 0, height = 0, bitDepth = 0, colorType = 0;
};

// The image header of a PNG, or nothing when `png` is not one.
std::optional<PngHeader> ReadPngHeader(const std::string& png) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes hold the 8-byte signature and a complete IHDR chunk (length 4, type 4, data 13,
  // checksum 4), so the fixed offsets below stay in range.
  if (png.size() < 33 || png.compare(0, 8, kSignature) != 0 || png.compare(12, 4, "IHDR") != 0) return std::nullopt;
  // PNG puts the high byte first: 00 00 00 30 gives 48. Without uint8_t, a signed char of 0x89
  // would spread its sign over the upper bytes.
  auto u32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  return PngHeader{u32(16), u32(20), unsigned(uint8_t(png[24])), unsigned(uint8_t(png[25]))};
}

class IconThemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<ScratchDir>("qv-icons");
    dir_ = tmp_->Path();
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "files" / "folder");
    home_ = std::make_unique<testing::ScopedEnv>("HOME", (dir_ / "home").string());
    dataHome_ = std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", (dir_ / "home" / "data").string());
  }
  static void TearDownTestSuite() {
    dataHome_.reset();
    home_.reset();
    tmp_.reset();
  }

  // Permissions are only added, and none leaves them alone. The temporary stream is flushed and
  // closed before they change.
  static fs::path Write(const std::string& name, const std::string& content, fs::perms perms = fs::perms::none) {
    fs::path p = dir_ / "files" / name;
    std::ofstream(p, std::ios::binary) << content;
    if (perms != fs::perms::none) fs::permissions(p, perms, fs::perm_options::add);
    return p;
  }

  // ASSERT cannot be used in a function that returns a value, so a failed lookup is reported here
  // and yields an empty key.
  static std::string Key(const fs::path& path, bool isDir = false) {
    auto handle = ObtainIconHandle(path, isDir, 48);
    EXPECT_TRUE(handle.has_value()) << path << ": " << (handle ? "" : handle.error().Text());
    return handle ? handle->key : "";
  }

  static inline std::unique_ptr<ScratchDir> tmp_;
  static inline fs::path dir_;
  static inline std::unique_ptr<testing::ScopedEnv> home_, dataHome_;
};

TEST_F(IconThemeTest, EveryKindOfFileRendersAs48PixelRGBA) {
  fs::path program = dir_ / "files" / "tool";
  fs::copy_file("/bin/true", program);
  fs::path wide = dir_ / "files" / "wide.png";
  // Wider than 48, not square and without alpha, so a 48x48 RGBA result needs both scaling and
  // conversion.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 96, 40);
  gdk_pixbuf_fill(image, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(image, wide.c_str(), "png", nullptr, nullptr));
  g_object_unref(image);

  // The flag is the caller's claim that the path is a folder: "folder" exists but is passed as
  // false, while "asked-as-folder" exists nowhere and has only the flag.
  const std::vector<std::pair<fs::path, bool>> cases = {
      {Write("notes.txt", "hello\n"), false},
      {Write("photo.png", "not really a png"), false},
      {program, false},
      {Write("run.desktop", "[Desktop Entry]\nType=Application\nName=Run\nExec=run\nIcon=utilities-terminal\n"), false},
      {Write("pic.desktop", "[Desktop Entry]\nType=Application\nName=Pic\nExec=pic\nIcon=" + wide.string() + "\n"),
       false},
      {dir_ / "files" / "folder", false},
      {dir_ / "files" / "never-created.mp3", false},
      {dir_ / "files" / "asked-as-folder", true},
  };
  for (const auto& [path, isDir] : cases) {
    SCOPED_TRACE(path.filename().string());
    auto handle = ObtainIconHandle(path, isDir, 48);
    ASSERT_TRUE(handle.has_value()) << handle.error().Text();
    auto png = RenderIconPNG(*handle, 48);
    ASSERT_TRUE(png.has_value()) << png.error().Text();
    auto header = ReadPngHeader(*png);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 48u);
    EXPECT_EQ(header->height, 48u);
    EXPECT_EQ(header->bitDepth, 8u);
    EXPECT_EQ(header->colorType, 6u) << "RGBA";
  }
}

TEST_F(IconThemeTest, IconsFollowTheTypeNotTheFolderAndLaunchersShowTheirOwn) {
  fs::path program = dir_ / "files" / "program-without-extension";
  fs::copy_file("/bin/true", program);
  std::string text = Key(Write("a.txt", "x"));
  // The folder "elsewhere" is never created, so only the name can decide, and the upper-case
  // extension must count as .txt.
  EXPECT_EQ(Key(dir_ / "elsewhere" / "b.TXT"), text) << "same type, other folder, file gone";
  EXPECT_NE(Key(Write("c.png", "x")), text);
  EXPECT_EQ(Key(dir_ / "files" / "folder"), Key(dir_ / "files" / "not-there", true));
  EXPECT_NE(Key(dir_ / "files" / "folder"), text);

  // A program without a telling name is recognised by its content; other files are
  // known by name alone.
  std::string generic = Key(Write("blob", std::string("\x00\x01\x02\x03", 4)));
  // Has both a #! line and the execute bit; "jotting" below is readable text without that bit and
  // must look like the raw bytes.
  std::string script = Key(Write("runme", "#!/bin/sh\necho hi\n", fs::perms::owner_exec));
  EXPECT_NE(Key(program), generic);
  EXPECT_NE(script, generic);
  EXPECT_NE(script, Key(program));
  EXPECT_EQ(Key(Write("jotting", "plain words\n")), generic);

  // Launcher entries show the icon they name; one whose icon cannot be found, or that
  // points at something other than a plain file, shows the generic launcher icon.
  std::string terminal = Key(Write("t.desktop", "[Desktop Entry]\nType=Application\nIcon=utilities-terminal\n"));
  EXPECT_NE(terminal.find("utilities-terminal"), std::string::npos) << terminal;
  std::string launcher = Key(Write("g.desktop", "[Desktop Entry]\nType=Application\nIcon=qv-no-such-icon\n"));
  EXPECT_NE(launcher, terminal);
  // A device that never reaches an end, so its content must not be loaded as a picture.
  EXPECT_EQ(Key(Write("z.desktop", "[Desktop Entry]\nType=Application\nIcon=/dev/zero\n")), launcher);
  EXPECT_EQ(Key(Write("broken.desktop", "not a key file [[[\n")), launcher);
}

TEST_F(IconThemeTest, ThemeNameIsFollowedAndMissingIconsFailClearly) {
  // A one-icon theme in the user's icon folder.
  fs::path data = g_get_user_data_dir();
  // GLib keeps the folder from its first lookup, so a lookup before SetUpTestSuite would send the
  // theme below outside the scratch directory.
  if (data != dir_ / "home" / "data") GTEST_SKIP() << "GLib fixed the user data folder before this suite ran";
  fs::path theme = data / "icons" / "qv-test";
  fs::create_directories(theme / "48x48" / "mimetypes");
  std::ofstream(theme / "index.theme")
      << "[Icon Theme]\nName=qv-test\nInherits=hicolor\nDirectories=48x48/mimetypes\n\n"
      << "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n";
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  gdk_pixbuf_fill(image, 0xff0000ff);
  fs::path icon = theme / "48x48" / "mimetypes" / "text-x-generic.png";
  ASSERT_TRUE(gdk_pixbuf_save(image, icon.c_str(), "png", nullptr, nullptr));
  g_object_unref(image);

  fs::path file = Write("theme.txt", "x");
  std::string standard = Key(file);
  // The setting outlives this call, so it is put back right after one lookup; the last key must
  // then equal the standard one again.
  SetIconThemeName("qv-test");
  std::string themed = Key(file);
  SetIconThemeName("");
  EXPECT_EQ(themed, icon.string());
  EXPECT_EQ(Key(file), standard);

  // A handle made by hand, naming an icon no theme has; rendering must fail rather than draw a
  // substitute.
  auto png = RenderIconPNG(IconHandle{.key = "k", .icon = ". GThemedIcon qv-no-such-icon"}, 48);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().Text(), "icon no longer in the icon theme");
}

}  // namespace
}  // namespace quorvane::platform
