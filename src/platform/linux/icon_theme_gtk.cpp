// File icons from GIO content types drawn through a GTK icon theme.
//
// GTK is single-threaded and its default icon theme belongs to the thread running
// the window. Icons are asked for from search tasks on any thread, so they go through
// a private theme (gtk_icon_theme_new) that is only touched under one mutex. It needs
// no display connection, so icons work without a desktop too.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

class Theme {
 public:
  static Theme& Get() {
    static Theme theme;
    return theme;
  }

  void SetName(std::string_view name) {
    std::lock_guard lock(mu_);
    gtk_icon_theme_set_custom_theme(theme_.get(), name.empty() ? nullptr : std::string(name).c_str());
  }

  // The first of `icons` the theme has, as a handle.
  Expected<IconHandle> Resolve(const std::vector<GPtr<GIcon>>& icons, int size) {
    std::lock_guard lock(mu_);
    for (const auto& icon : icons) {
      GPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme_.get(), icon.get(), size, kFlags));
      if (!info) continue;
      GText text(g_icon_to_string(icon.get()));
      const char* file = gtk_icon_info_get_filename(info.get());
      return IconHandle{.key = file != nullptr ? file : text.get(), .icon = text.get()};
    }
    GText text(g_icon_to_string(icons.back().get()));
    return Fail("no icon in the icon theme for " + std::string(text ? text.get() : "?"));
  }

  Expected<GPtr<GdkPixbuf>> Load(GIcon* icon, int size) {
    std::lock_guard lock(mu_);
    GPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme_.get(), icon, size, kFlags));
    if (!info) return Fail("icon no longer in the icon theme");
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

  std::mutex mu_;
  GPtr<GtkIconTheme> theme_;  // guarded by mu_ (the object itself is not thread-safe)
};

// The content type from the file's first bytes, for names that tell nothing.
GText sniffedType(const fs::path& path) {
  GPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GPtr<GFileInfo> info(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return nullptr;
  const char* type = g_file_info_get_content_type(info.get());
  return type != nullptr ? GText(g_strdup(type)) : nullptr;
}

// The icon a launcher entry names: a theme icon name, or an image file given by its
// absolute path (taken only when it is a plain file of sane size, so that an entry
// cannot point the icon loader at a device or a pipe).
GPtr<GIcon> desktopEntryIcon(const fs::path& path) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> entry(g_key_file_new(), &g_key_file_free);
  if (!g_key_file_load_from_file(entry.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return nullptr;
  GText value(g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr));
  if (!value || *value == '\0') return nullptr;
  std::string name = value.get();
  if (g_path_is_absolute(name.c_str())) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIconFileBytes) return nullptr;
    GPtr<GFile> file(g_file_new_for_path(name.c_str()));
    return GPtr<GIcon>(g_file_icon_new(file.get()));
  }
  // Entries sometimes name a theme icon with its file extension.
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    if (name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  }
  return GPtr<GIcon>(g_themed_icon_new(name.c_str()));
}

// Candidate icons for a path, best first.
std::vector<GPtr<GIcon>> candidateIcons(const fs::path& path, bool isDir) {
  std::vector<GPtr<GIcon>> icons;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (isDir || (exists && S_ISDIR(st.st_mode))) {
    icons.emplace_back(g_content_type_get_icon("inode/directory"));
    return icons;
  }
  gboolean uncertain = FALSE;
  GText type(g_content_type_guess(path.filename().c_str(), nullptr, 0, &uncertain));
  if (exists && S_ISREG(st.st_mode)) {
    // Programs and other files without a telling name are recognised by content.
    if (g_content_type_is_unknown(type.get())) {
      if (GText sniffed = sniffedType(path)) type = std::move(sniffed);
    }
    if (g_content_type_equals(type.get(), "application/x-desktop") && st.st_size <= kMaxDesktopEntryBytes) {
      if (GPtr<GIcon> own = desktopEntryIcon(path)) icons.push_back(std::move(own));
    }
  }
  icons.emplace_back(g_content_type_get_icon(type.get()));
  return icons;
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
  return Theme::Get().Resolve(candidateIcons(path, isDir), size);
}

Expected<std::string> RenderIconPNG(const IconHandle& handle, int size) {
  GError* error = nullptr;
  GPtr<GIcon> icon(g_icon_new_for_string(handle.icon.c_str(), &error));
  if (!icon) {
    GErrorPtr owned(error);
    return Fail("bad icon description " + handle.icon);
  }
  auto pixbuf = Theme::Get().Load(icon.get(), size);
  if (!pixbuf) return Fail(pixbuf.error());
  GPtr<GdkPixbuf> square = squareRGBA(pixbuf->get(), size);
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
