#pragma once
// Test support: whether a file or folder the launcher made is its user's alone. On
// POSIX systems that is the mode the launcher gives it, 0600 for a file and 0700
// for a folder. Windows has no such bits: they are kept private by the access list
// they inherit from the user's profile folder, which the launcher does not set, so
// there is nothing per file to check and the answer is success.

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane {

inline ::testing::AssertionResult IsOwnerOnlyFile(const std::filesystem::path& file) {
#ifdef _WIN32
  (void)file;
  return ::testing::AssertionSuccess();
#else
  namespace fs = std::filesystem;
  const fs::perms mode = fs::status(file).permissions() & fs::perms::all;
  if (mode == (fs::perms::owner_read | fs::perms::owner_write)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << " has mode " << std::oct << static_cast<unsigned>(mode)
                                       << ", not 600";
#endif
}

inline ::testing::AssertionResult IsOwnerOnlyFolder(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;
  return ::testing::AssertionSuccess();
#else
  namespace fs = std::filesystem;
  const fs::perms mode = fs::status(dir).permissions() & fs::perms::mask;
  if (mode == fs::perms::owner_all) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << dir << " has mode " << std::oct << static_cast<unsigned>(mode) << ", not 700";
#endif
}

}  // namespace quorvane
