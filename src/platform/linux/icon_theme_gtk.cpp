// File icons from GIO content types drawn through a GTK icon theme.
//
// GTK is single-threaded and its default icon theme belongs to the thread running
// the window. Icons are asked for from search tasks on any thread, so they go through
// a private theme (gtk_icon_theme_new) that is only touched under one mutex. It needs
// no display connection, so icons work without a desktop too.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/thread_annotations.h"
#include "platform/fs.h"
#include "platform/icon_theme.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Launcher entries and image files named by them are read whole or decoded; anything
// larger than this is not an icon anyone meant.
constexpr off_t kMaxDesktopEntryBytes = 1 << 20;
constexpr off_t kMaxIconFileBytes = 16 << 20;
// Enough of a program's start for its format: ELF headers, "#!" lines.
constexpr size_t kSniffBytes = 64;

// How a file's icon is asked for: by its content type, or by what its launcher entry
// names (a theme icon name or an image file).
struct IconQuery {
  enum Kind : char { kContentType = 't', kThemedName = 'n', kImageFile = 'f' } kind;
  std::string value;

  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on the chain of +.
  std::string CacheKey(int size) const {
    std::string key(1, kind);
    key += std::to_string(size);
    key += ':';
    key += value;
    return key;
  }

  GPtr<GIcon> Icon() const {
    switch (kind) {
      case kContentType:
        return GPtr<GIcon>(g_content_type_get_icon(value.c_str()));
      case kThemedName:
        return GPtr<GIcon>(g_themed_icon_new(value.c_str()));
      case kImageFile:
        break;
    }
    GPtr<GFile> file(g_file_new_for_path(value.c_str()));
    return GPtr<GIcon>(g_file_icon_new(file.get()));
  }
};

// `png` when it already is what RenderIconPNG hands out: size × size, 8-bit RGBA.
bool isReadyPNG(const std::string& png, int size) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (png.size() < 33 || png.compare(0, 8, kSignature) != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  auto u32 = [&](size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  const auto usize = static_cast<std::uint32_t>(size);
  // Bit depth 8, colour type 6 (RGBA), no interlacing.
  return u32(16) == usize && u32(20) == usize && png[24] == 8 && png[25] == 6 && png[28] == 0;
}

class Theme {
 public:
  static Theme& Get() {
    static Theme theme;
    return theme;
  }

  void SetName(std::string_view name) {
    MutexLock lock(mu_);
    gtk_icon_theme_set_custom_theme(theme_.get(), name.empty() ? nullptr : std::string(name).c_str());
    resolved_.clear();
  }

  // The first of `queries` the theme has an icon for.
  Expected<IconHandle> Resolve(const std::vector<IconQuery>& queries, int size) {
    MutexLock lock(mu_);
    for (const IconQuery& query : queries) {
      std::string key = query.CacheKey(size);
      if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
      GPtr<GIcon> icon = query.Icon();
      GPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme_.get(), icon.get(), size, kFlags));
      if (!info) continue;
      GText text(g_icon_to_string(icon.get()));
      const char* file = gtk_icon_info_get_filename(info.get());
      IconHandle handle{.key = file != nullptr ? file : text.get(), .icon = text.get()};
      resolved_.emplace(std::move(key), handle);
      return handle;
    }
    return Fail("no icon in the icon theme for " + queries.back().value);
  }

  // The icon as a ready PNG, or its pixels to be encoded.
  Expected<std::variant<std::string, GPtr<GdkPixbuf>>> Draw(GIcon* icon, int size) {
    MutexLock lock(mu_);
    GPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme_.get(), icon, size, kFlags));
    if (!info) return Fail("icon no longer in the icon theme");
    // Most theme icons are stored exactly as they are handed out; decoding and
    // encoding them again would only cost time.
    const char* file = gtk_icon_info_get_filename(info.get());
    if (file != nullptr && !gtk_icon_info_is_symbolic(info.get()) && std::string_view(file).ends_with(".png")) {
      if (auto png = ReadFile(file, kMaxIconFileBytes); png && isReadyPNG(*png, size)) return std::move(*png);
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info.get(), &error);
    if (pixbuf == nullptr) {
      GErrorPtr owned(error);
      return Fail("load icon: " + std::string(error != nullptr ? error->message : "unknown error"));
    }
    return GPtr<GdkPixbuf>(pixbuf);
  }

 private:
  static constexpr auto kFlags = GTK_ICON_LOOKUP_FORCE_SIZE;

  Theme() : theme_(gtk_icon_theme_new()) {}

  Mutex mu_;
  GPtr<GtkIconTheme> theme_ QV_GUARDED_BY(mu_);  // the object itself is not thread-safe
  // IconQuery::CacheKey → what the theme answered.
  std::unordered_map<std::string, IconHandle> resolved_ QV_GUARDED_BY(mu_);
};

// The content type of a program from its first bytes.
std::optional<std::string> sniffedType(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string data(kSniffBytes, '\0');
  ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, data.data(), data.size()) : -1;
  ::close(fd);
  if (n < 0) return std::nullopt;
  GText type(g_content_type_guess(path.filename().c_str(), reinterpret_cast<const guchar*>(data.data()),
                                  static_cast<gsize>(n), nullptr));
  return std::string(type.get());
}

// The icon a launcher entry names: a theme icon name, or an image file given by its
// absolute path (taken only when it is a plain file of sane size, so that an entry
// cannot point the icon loader at a device or a pipe).
std::optional<IconQuery> desktopEntryIcon(const fs::path& path) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> entry(g_key_file_new(), &g_key_file_free);
  if (!g_key_file_load_from_file(entry.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GText value(g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr));
  if (!value || *value == '\0') return std::nullopt;
  std::string name = value.get();
  if (g_path_is_absolute(name.c_str())) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIconFileBytes) return std::nullopt;
    return IconQuery{IconQuery::kImageFile, name};
  }
  // Entries sometimes name a theme icon with its file extension.
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    if (name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  }
  return IconQuery{IconQuery::kThemedName, name};
}

// How to ask for the icon of a path, best first.
std::vector<IconQuery> iconQueries(const fs::path& path, bool isDir) {
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (isDir || (exists && S_ISDIR(st.st_mode))) return {{IconQuery::kContentType, "inode/directory"}};
  std::vector<IconQuery> queries;
  GText guessed(g_content_type_guess(path.filename().c_str(), nullptr, 0, nullptr));
  std::string type = guessed.get();
  if (exists && S_ISREG(st.st_mode)) {
    // Programs rarely have a telling name; their first bytes tell what they are. Other
    // files are known by name alone, as reading every unknown file would cost each
    // search a read and a content match per file.
    bool executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (executable && g_content_type_is_unknown(type.c_str())) type = sniffedType(path).value_or(type);
    if (type == "application/x-desktop" && st.st_size <= kMaxDesktopEntryBytes) {
      if (auto own = desktopEntryIcon(path)) queries.push_back(std::move(*own));
    }
  }
  queries.push_back({IconQuery::kContentType, std::move(type)});
  return queries;
}

// `pixbuf` as size × size RGBA, scaled down to fit and centred when needed.
GPtr<GdkPixbuf> squareRGBA(GdkPixbuf* pixbuf, int size) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  if (width == size && height == size && gdk_pixbuf_get_has_alpha(pixbuf) &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    return GPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  GPtr<GdkPixbuf> scaled;
  if (width > size || height > size) {
    double scale = std::min(double(size) / width, double(size) / height);
    width = std::max(1, int(width * scale));
    height = std::max(1, int(height * scale));
    scaled.reset(gdk_pixbuf_scale_simple(pixbuf, width, height, GDK_INTERP_BILINEAR));
    pixbuf = scaled.get();
  }
  GPtr<GdkPixbuf> canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  gdk_pixbuf_fill(canvas.get(), 0);
  gdk_pixbuf_copy_area(pixbuf, 0, 0, width, height, canvas.get(), (size - width) / 2, (size - height) / 2);
  return canvas;
}

}  // namespace

Expected<IconHandle> ObtainIconHandle(const fs::path& path, bool isDir, int size) {
  return Theme::Get().Resolve(iconQueries(path, isDir), size);
}

Expected<std::string> RenderIconPNG(const IconHandle& handle, int size) {
  GError* error = nullptr;
  GPtr<GIcon> icon(g_icon_new_for_string(handle.icon.c_str(), &error));
  if (!icon) {
    GErrorPtr owned(error);
    return Fail("bad icon description " + handle.icon);
  }
  auto drawn = Theme::Get().Draw(icon.get(), size);
  if (!drawn) return Fail(drawn.error());
  if (auto* png = std::get_if<std::string>(&*drawn)) return std::move(*png);
  GPtr<GdkPixbuf> square = squareRGBA(std::get<GPtr<GdkPixbuf>>(*drawn).get(), size);
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &length, "png", &error, nullptr)) {
    GErrorPtr owned(error);
    return Fail("encode png: " + std::string(error != nullptr ? error->message : "unknown error"));
  }
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}

void SetIconThemeName(std::string_view name) { Theme::Get().SetName(name); }

}  // namespace quorvane::platform
