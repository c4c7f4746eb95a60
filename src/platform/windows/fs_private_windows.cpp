// Private folders and files on Windows: the launcher's folder lies below
// %LOCALAPPDATA%, whose inherited access list already admits only the user (and
// the system), so creating is all there is to do.

#include <fstream>
#include <string>
#include <system_error>

#include "platform/fs.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

// UTF-8 text of a path; string() would throw on names outside the code page.
std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

Expected<fs::path> CreatePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + utf8(dir) + ": " + ec.message());
  return dir;
}

Status CreatePrivateFile(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec)) return {};
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return Fail("create " + utf8(file));
  return {};
}

Status MakeTreePrivate(const fs::path&) { return {}; }

}  // namespace quorvane::platform
