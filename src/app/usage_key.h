#pragma once
// The anonymous usage key: the identity under which the AI gateway counts requests
// of someone who is not signed in. Kept in "device_fingerprint.dat" in the config
// folder as the key and a line feed (owner-only permissions), created on first need
// and never changed by the program.

#include <filesystem>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "platform/env.h"

namespace quorvane::app {

inline constexpr const char* kUsageKeyFileName = "device_fingerprint.dat";

// "guest-" and 32 lower-case hex digits from the secure random source, or, should
// that fail, "guest-" and the Unix time in nanoseconds.
std::string generateUsageKey();

class UsageKeyStore {
 public:
  using DirResolver = std::function<Expected<std::filesystem::path>()>;
  // `configDir` resolves (and creates) the folder, the environment's configuration
  // folder by default; the file is read and written through `env`.
  explicit UsageKeyStore(DirResolver configDir = {}, platform::Env& env = platform::SystemEnv());

  // The key, loaded or created at the first call; never empty. Concurrent first
  // calls load or create exactly one key. A file that cannot be read is treated as
  // missing; a key that cannot be saved is still used for this run.
  std::string getUsageKey();

  // The file's content as stored; empty, without error, when there is no file.
  Expected<std::string> loadUsageKeyFromDisk() const;
  // Replaces the file with the trimmed key and a line feed, mode 0600.
  Status saveUsageKeyToDisk(std::string_view key) const;

 private:
  platform::Env& env_;
  DirResolver configDir_;
  // Reading one short string needs no shared lock.
  Mutex usageKeyMux_;
  std::string usageKey_ QV_GUARDED_BY(usageKeyMux_);
};

}  // namespace quorvane::app
