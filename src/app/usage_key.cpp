/*
 * Hands out one identity string per store: from memory, else from the file, else newly made and
 * saved. getUsageKey drives the other methods and holds the mutex throughout. Loading and saving
 * take no lock themselves, and each resolves the folder anew.
 */
#include "app/usage_key.h"

#include <chrono>
#include <mutex>

#include "common/log.h"
#include "common/random.h"
#include "common/utf8.h"

namespace quorvane::app {
namespace fs = std::filesystem;

std::string generateUsageKey() {
  if (auto bytes = SecureRandomBytes(16)) return "guest-" + HexEncode(*bytes);
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return "guest-" + std::to_string(nanos.count());
}

// The default resolver and env_ both refer to `env`, which must therefore outlive the store.
UsageKeyStore::UsageKeyStore(DirResolver configDir, platform::Env& env)
    : env_(env), configDir_(configDir ? std::move(configDir) : DirResolver([&env] { return env.ConfigDir(); })) {}

Expected<std::string> UsageKeyStore::loadUsageKeyFromDisk() const {
  auto dir = configDir_();
  if (!dir) return std::unexpected(dir.error());
  fs::path file = *dir / kUsageKeyFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a link with no target goes on to the read instead of
  // passing for a missing file.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::string();
  return env_.ReadWholeFile(file, 4096);
}

Status UsageKeyStore::saveUsageKeyToDisk(std::string_view key) const {
  auto dir = configDir_();
  if (!dir) return std::unexpected(dir.error());
  return env_.ReplaceFileWhole(*dir / kUsageKeyFileName, std::string(TrimASCIISpace(key)) + "\n", 0600);
}

std::string UsageKeyStore::getUsageKey() {
  MutexLock lock(usageKeyMux_);
  if (!usageKey_.empty()) return usageKey_;

  std::string key;
  if (auto loaded = loadUsageKeyFromDisk()) {
    key = TrimASCIISpace(*loaded);
  } else {
    log::Printf("Warning: failed to load usage key: {}", loaded.error());
  }
  // A missing file, a blank one and a failed load all arrive here with an empty key.
  if (key.empty()) {
    key = generateUsageKey();
    if (auto st = saveUsageKeyToDisk(key); !st) log::Printf("Warning: failed to persist usage key: {}", st.error());
  }
  usageKey_ = key;
  return usageKey_;
}

}  // namespace quorvane::app
