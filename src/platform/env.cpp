#include "platform/env.h"

#include <system_error>

#include "common/path_text.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/writable_file.h"

namespace quorvane::platform {
namespace {

class SystemFileWriter final : public FileWriter {
 public:
  explicit SystemFileWriter(WritableFile file) : file_(std::move(file)) {}
  Status Write(std::string_view data) override { return file_.Write(data); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }

 private:
  WritableFile file_;
};

class SystemEnvironment final : public Env {
 public:
  std::optional<std::string> Variable(std::string_view name) const override { return EnvironmentVariable(name); }
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  Expected<std::filesystem::path> ConfigDir() override { return platform::ConfigDir(); }
  Expected<std::filesystem::path> CacheDir() override { return platform::IndexCacheDir(); }
  Status ReplaceFileWhole(const std::filesystem::path& target, std::string_view data, unsigned mode) override {
    return WriteFileAtomic(target, data, mode);
  }
  Expected<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) override {
    return ReadFile(file, maxBytes);
  }
  Expected<std::unique_ptr<FileWriter>> NewFileWriter(const std::filesystem::path& file, unsigned mode) override {
    auto created = WritableFile::Create(file, mode);
    if (!created) return std::unexpected(created.error());
    return std::make_unique<SystemFileWriter>(std::move(*created));
  }
  Status RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ReplaceFile(from, to);
  }
  Status RemoveFile(const std::filesystem::path& file) override {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return Fail("remove " + PathToUtf8(file) + ": " + ec.message());
    return {};
  }
};

}  // namespace

Env& SystemEnv() {
  static SystemEnvironment env;
  return env;
}

}  // namespace quorvane::platform
