#pragma once
// Test support: whether a file or folder the launcher made is its user's alone. On
// POSIX systems that is the mode the launcher gives it, 0600 for a file and 0700
// for a folder. Windows has no such bits: they are kept private by the access list
// they inherit from the user's profile folder, which the launcher does not set, so
// there is nothing per file to check and the answer is success.

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane {

namespace owner_only_detail {
// Whether the bits of `path`'s mode under `mask` are `want` (written as `wantText`).
inline ::testing::AssertionResult HasMode(const std::filesystem::path& path, std::filesystem::perms mask,
                                          std::filesystem::perms want, const char* wantText) {
#ifdef _WIN32
  (void)path, (void)mask, (void)want, (void)wantText;
  return ::testing::AssertionSuccess();
#else
  const std::filesystem::perms mode = std::filesystem::status(path).permissions() & mask;
  if (mode == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " has mode " << std::oct << static_cast<unsigned>(mode) << ", not "
                                       << wantText;
#endif
}
}  // namespace owner_only_detail

inline ::testing::AssertionResult IsOwnerOnlyFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  return owner_only_detail::HasMode(file, fs::perms::all, fs::perms::owner_read | fs::perms::owner_write, "600");
}

inline ::testing::AssertionResult IsOwnerOnlyFolder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  return owner_only_detail::HasMode(dir, fs::perms::mask, fs::perms::owner_all, "700");
}

}  // namespace quorvane
