/*
 * Finds the user's folders and reads and writes whole files, returning failures as error values.
 * Folder lookup asks the environment first and the shell second; the configuration and cache
 * folders are one and the same, created on demand below the local application data folder. Writing
 * fills a neighbouring temporary file and then moves it over the target.
 */
#include <shlobj.h>

#include <cstdlib>
#include <thread>

#include "platform/fs.h"
#include "platform/windows/win_text.h"
#include "platform/writable_file.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// A variable's value, or empty when unset; read wide so that non-ASCII folders survive.
std::wstring environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value == nullptr ? std::wstring() : std::wstring(value);
}

Expected<fs::path> knownFolder(REFKNOWNFOLDERID id, std::string_view what) {
  PWSTR text = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  if (FAILED(hr)) {
    // SHGetKnownFolderPath leaves the buffer to the caller even on failure, and CoTaskMemFree
    // accepts null.
    CoTaskMemFree(text);
    return std::unexpected(win::WindowsError(what, static_cast<DWORD>(hr)));
  }
  fs::path p(text);
  CoTaskMemFree(text);
  return p;
}

Expected<fs::path> ensureDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + win::PathText(dir) + ": " + ec.message());
  return dir;
}

Expected<fs::path> localAppData() {
  if (std::wstring v = environment(L"LOCALAPPDATA"); !v.empty()) return fs::path(v);
  if (auto p = knownFolder(FOLDERID_LocalAppData, "local application data folder")) return p;
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home / "AppData" / "Local";
}

}  // namespace

Status WriteFileAtomic(const fs::path& target, std::string_view data, unsigned mode) {
  fs::path tmp = target;
  tmp += ".tmp";
  auto file = WritableFile::Create(tmp, mode);
  if (!file) return std::unexpected(file.error());
  Status st = file->Write(data);
  if (st) st = file->Sync();
  // Close runs even after a failed write or sync, but the first error is the one kept. Only a
  // synced and closed file is moved over the target, so a failure up to here leaves the old
  // content in place.
  if (Status closed = file->Close(); st && !closed) st = closed;
  if (st) st = ReplaceFile(tmp, target);
  if (!st) DeleteFileW(tmp.c_str());
  return st;
}

Expected<std::string> ReadFile(const fs::path& file, size_t maxBytes) {
  // Sharing all access lets other processes write, rename or delete the file while it is being
  // read.
  win::Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return std::unexpected(win::LastError("open " + win::PathText(file)));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) {
      return std::unexpected(win::LastError("read " + win::PathText(file)));
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds maxBytes; a file of exactly maxBytes passes.
    if (out.size() + n > maxBytes) return Fail("read " + win::PathText(file) + ": file too large");
    out.append(buf, n);
  }
  return out;
}

Expected<fs::path> HomeDir() {
  if (std::wstring v = environment(L"USERPROFILE"); !v.empty()) return fs::path(v);
  auto p = knownFolder(FOLDERID_Profile, "home directory not found");
  if (!p) return Fail("home directory not found");
  return p;
}

Expected<fs::path> ConfigDir() {
  auto base = localAppData();
  if (!base) return Fail(base.error());
  return ensureDir(*base / "Quorvane");
}

Expected<fs::path> IndexCacheDir() { return ConfigDir(); }

fs::path TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // A result above MAX_PATH is the size needed, with no usable path in buf.
  if (n == 0 || n > MAX_PATH) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return n == 0 ? 1 : n;
}

}  // namespace quorvane::platform
