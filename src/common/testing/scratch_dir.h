#pragma once
// Test support: a fresh, empty folder under the system's temporary folder (or under
// `base`), removed with everything in it when the ScratchDir goes. Its name is the
// given prefix and a random part, so test processes running side by side (CTest
// runs one per test case) never share a folder, and nothing left over from an
// earlier run is found in it.
// The prefix is UTF-8.
//
//   ScratchDir tmp("qv-preview");
//   std::ofstream(tmp.Path() / "a.txt") << "x";

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "common/path_text.h"

namespace quorvane {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "qv-test")
      : ScratchDir(prefix, std::filesystem::temp_directory_path()) {}
  ScratchDir(std::string_view prefix, const std::filesystem::path& base) {
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
      fs::path candidate = base / PathFromUtf8(std::string(prefix) + "-" + hex(tag));
      // create_directory is false when the name is taken; only a new folder is ours.
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        path_ = std::move(candidate);
        return;
      }
      if (ec) throw fs::filesystem_error("cannot make a test folder", candidate, ec);
    }
    throw std::runtime_error("cannot make a test folder: every name tried was taken");
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  static std::string hex(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 15];
    return out;
  }

  std::filesystem::path path_;
};

}  // namespace quorvane
