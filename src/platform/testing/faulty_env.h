#pragma once
// Test support: the system's surroundings with folders of the test's choosing, whose
// file replacements fail on demand the way a real disk fails them. A failed
// replacement leaves the target as the real atomic write leaves it — the earlier
// content, no temporary file — and reports the system's own kind of text.
//
//   FaultyEnv env(tmp.Path());
//   env.Fail(FaultyEnv::Fault::kDiskFull);        // from now on the disk is full
//   env.FailNth(2, FaultyEnv::Fault::kSyncFails); // only the second write from now

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/env.h"

namespace quorvane::platform {

class FaultyEnv final : public Env {
 public:
  enum class Fault { kNone, kDiskFull, kSyncFails };
  // Each way a write can fail, with the words its error carries: the table a test of
  // a store runs its saves through.
  struct FaultCase {
    Fault fault;
    const char* says;
  };
  static constexpr FaultCase kWriteFaults[] = {{Fault::kDiskFull, "No space left on device"},
                                               {Fault::kSyncFails, "Input/output error"}};

  explicit FaultyEnv(std::filesystem::path configDir, std::filesystem::path cacheDir = {})
      : config_(std::move(configDir)), cache_(cacheDir.empty() ? config_ : std::move(cacheDir)) {}

  // Every replacement from now on fails so, until Fail(Fault::kNone).
  void Fail(Fault fault) {
    always_ = fault;
    nth_ = 0;
  }
  // Only the n-th replacement from now (1: the next one) fails so.
  void FailNth(int n, Fault fault) {
    once_ = fault;
    nth_ = writes_ + n;
  }
  // Replacements asked for so far, failed ones included.
  int Writes() const { return writes_; }
  int FailedWrites() const { return failed_; }

  std::optional<std::string> Variable(std::string_view name) const override { return SystemEnv().Variable(name); }
  std::chrono::system_clock::time_point Now() const override { return SystemEnv().Now(); }
  Expected<std::filesystem::path> ConfigDir() override { return config_; }
  Expected<std::filesystem::path> CacheDir() override { return cache_; }

  Status ReplaceFileWhole(const std::filesystem::path& target, std::string_view data, unsigned mode) override {
    const int n = ++writes_;
    Fault fault = always_.load();
    if (n == nth_) fault = once_;
    switch (fault) {
      case Fault::kNone:
        return SystemEnv().ReplaceFileWhole(target, data, mode);
      case Fault::kDiskFull:
        ++failed_;
        return quorvane::Fail("write " + tmpOf(target) + ": No space left on device");
      case Fault::kSyncFails:
        ++failed_;
        return quorvane::Fail("fsync " + tmpOf(target) + ": Input/output error");
    }
    return {};
  }
  Expected<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) override {
    return SystemEnv().ReadWholeFile(file, maxBytes);
  }
  Status RemoveFile(const std::filesystem::path& file) override { return SystemEnv().RemoveFile(file); }

 private:
  static std::string tmpOf(const std::filesystem::path& target) { return target.string() + ".tmp"; }

  std::filesystem::path config_;
  std::filesystem::path cache_;
  std::atomic<Fault> always_{Fault::kNone};
  std::atomic<Fault> once_{Fault::kNone};
  std::atomic<int> nth_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> failed_{0};
};

}  // namespace quorvane::platform
