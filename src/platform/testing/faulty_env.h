#pragma once
// Test support: the system's surroundings with folders of the test's choosing, whose
// file changes fail on demand the way a real disk fails them, each with the system's
// own kind of text. A change is one replacement, one file written in steps, or one
// rename. A failed replacement leaves the target as the real atomic write leaves it:
// the earlier content, no temporary file. A file written in steps fails as the disk
// fails it, at a write or at the sync, so removing the temporary is up to its
// writer, as it is on a real disk. A rename on a full disk does not happen; one whose
// folder sync fails has happened.
//
//   FaultyEnv env(tmp.Path());
//   env.Fail(FaultyEnv::Fault::kDiskFull);        // from now on the disk is full
//   env.FailNth(2, FaultyEnv::Fault::kSyncFails); // only the second change from now
//   for (const auto& c : kDiskFaults) ...           // a test's table of both faults

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env.h"

namespace quorvane::platform {

class FaultyEnv final : public Env {
 public:
  enum class Fault { kNone, kDiskFull, kSyncFails };
  // The system's text in the error of each fault.
  static constexpr const char* kDiskFullText = "No space left on device";
  static constexpr const char* kSyncFailsText = "Input/output error";

  explicit FaultyEnv(std::filesystem::path configDir, std::filesystem::path cacheDir = {})
      : config_(std::move(configDir)), cache_(cacheDir.empty() ? config_ : std::move(cacheDir)) {}

  // Every change from now on fails so, until Fail(Fault::kNone).
  void Fail(Fault fault) {
    always_ = fault;
    nth_ = 0;
  }
  // Only the n-th change from now (1: the next one) fails so.
  void FailNth(int n, Fault fault) {
    once_ = fault;
    nth_ = writes_ + n;
  }
  // Changes asked for so far, failed ones included.
  int Writes() const { return writes_; }
  // Failures it made so far.
  int FailedWrites() const { return failed_; }

  std::optional<std::string> Variable(std::string_view name) const override { return SystemEnv().Variable(name); }
  std::chrono::system_clock::time_point Now() const override { return SystemEnv().Now(); }
  Expected<std::filesystem::path> ConfigDir() override { return config_; }
  Expected<std::filesystem::path> CacheDir() override { return cache_; }

  Status ReplaceFileWhole(const std::filesystem::path& target, std::string_view data, unsigned mode) override {
    switch (nextFault()) {
      case Fault::kNone:
        return SystemEnv().ReplaceFileWhole(target, data, mode);
      case Fault::kDiskFull:
        return diskFull("write " + tmpOf(target));
      case Fault::kSyncFails:
        return syncFails("fsync " + tmpOf(target));
    }
    return {};
  }
  Expected<std::unique_ptr<FileWriter>> NewFileWriter(const std::filesystem::path& file, unsigned mode) override {
    const Fault fault = nextFault();
    auto real = SystemEnv().NewFileWriter(file, mode);
    if (!real) return real;
    return std::make_unique<Writer>(*this, std::move(*real), file, fault);
  }
  Status RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    switch (nextFault()) {
      case Fault::kNone:
        return SystemEnv().RenameFile(from, to);
      case Fault::kDiskFull:
        return diskFull("rename " + from.string());
      case Fault::kSyncFails:
        if (Status renamed = SystemEnv().RenameFile(from, to); !renamed) return renamed;
        return syncFails("fsync " + to.parent_path().string());
    }
    return {};
  }
  Expected<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) override {
    return SystemEnv().ReadWholeFile(file, maxBytes);
  }
  Status RemoveFile(const std::filesystem::path& file) override { return SystemEnv().RemoveFile(file); }

 private:
  // Fails the writes or the sync of a real file as its fault says.
  class Writer final : public FileWriter {
   public:
    Writer(FaultyEnv& env, std::unique_ptr<FileWriter> real, std::filesystem::path file, Fault fault)
        : env_(env), real_(std::move(real)), file_(std::move(file)), fault_(fault) {}
    Status Write(std::string_view data) override {
      if (fault_ == Fault::kDiskFull) return env_.diskFull("write " + file_.string());
      return real_->Write(data);
    }
    Status Sync() override {
      if (fault_ == Fault::kSyncFails) return env_.syncFails("fsync " + file_.string());
      return real_->Sync();
    }
    Status Close() override { return real_->Close(); }

   private:
    FaultyEnv& env_;
    std::unique_ptr<FileWriter> real_;
    std::filesystem::path file_;
    Fault fault_;
  };

  Fault nextFault() {
    const int n = ++writes_;
    return n == nth_ ? once_.load() : always_.load();
  }
  Status diskFull(const std::string& step) {
    ++failed_;
    return quorvane::Fail(step + ": " + kDiskFullText);
  }
  Status syncFails(const std::string& step) {
    ++failed_;
    return quorvane::Fail(step + ": " + kSyncFailsText);
  }
  static std::string tmpOf(const std::filesystem::path& target) { return target.string() + ".tmp"; }

  std::filesystem::path config_;
  std::filesystem::path cache_;
  std::atomic<Fault> always_{Fault::kNone};
  std::atomic<Fault> once_{Fault::kNone};
  std::atomic<int> nth_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> failed_{0};
};

// The faults a save meets on a real disk, each with the text its error carries.
struct DiskFault {
  FaultyEnv::Fault fault;
  const char* says;
};
inline constexpr DiskFault kDiskFaults[] = {{FaultyEnv::Fault::kDiskFull, FaultyEnv::kDiskFullText},
                                            {FaultyEnv::Fault::kSyncFails, FaultyEnv::kSyncFailsText}};

}  // namespace quorvane::platform
