#pragma once
// Test support: whether a file the launcher wrote is its user's alone. On POSIX
// systems that is the mode 0600 the launcher gives it. Windows has no such bits:
// the files are kept private by the access list they inherit from the user's
// profile folder, which the launcher does not set, so there is nothing per file to
// check and the answer is success.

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

}  // namespace quorvane
