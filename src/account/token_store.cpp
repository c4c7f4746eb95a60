/*
 * Saves, loads and clears one account token as a protected blob in a file. Each of these resolves
 * the path first, then holds mu_ for its file work, so a save and a clear on the same store cannot
 * interleave. Saving and clearing read the old blob before touching the file, because it goes to
 * ForgetProtectedToken once the file no longer holds it.
 */
#include "account/token_store.h"

#include "account/callback.h"
#include "common/path_text.h"
#include "platform/fs.h"

namespace quorvane::account {
namespace fs = std::filesystem;

namespace {

// A token file is a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxTokenFile = size_t{1} << 20;

}  // namespace

// The default folder function keeps a reference to `env`, as env_ does, so the environment must
// outlive the store.
TokenStore::TokenStore(DirFunc dir, platform::TokenBackend backend, platform::Env& env)
    : env_(env), dir_(dir ? std::move(dir) : DirFunc([&env] { return env.ConfigDir(); })), backend_(backend) {}

std::string TokenStore::oldBlob(const fs::path& file) const {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  Expected<std::string> bytes = env_.ReadWholeFile(file, kMaxTokenFile);
  return bytes ? *bytes : std::string();
}

Expected<fs::path> TokenStore::authTokenPath() const {
  Expected<fs::path> dir = dir_();
  if (!dir) return Fail(dir.error());
  return *dir / kAuthTokenFile;
}

Status TokenStore::saveAuthToken(std::string_view token) const {
  std::string_view trimmed = TrimASCIISpace(token);
  Expected<fs::path> file = authTokenPath();
  if (!file) return Fail(file.error());
  MutexLock lock(mu_);
  // mu_ is already held here, so this calls clearLocked; clearAuthToken would take the lock again.
  if (trimmed.empty()) return clearLocked(*file);
  Expected<std::string> blob = platform::ProtectToken(trimmed, file->parent_path(), backend_);
  if (!blob) return Fail("failed to protect auth token", blob.error());
  std::string previous = oldBlob(*file);
  if (Status st = env_.ReplaceFileWhole(*file, *blob, 0600); !st) {
    // The new blob never became the stored one, so it is the one to forget; `previous` is left
    // alone.
    platform::ForgetProtectedToken(*blob);
    return st;
  }
  // When both blobs are equal, forgetting the old one would also forget the token just saved.
  if (!previous.empty() && previous != *blob) platform::ForgetProtectedToken(previous);
  return {};
}

Expected<std::string> TokenStore::loadAuthToken() const {
  Expected<fs::path> file = authTokenPath();
  if (!file) return Fail(file.error());
  MutexLock lock(mu_);
  std::error_code ec;
  // An error while looking for the file also makes exists() false, so it too reads as no token.
  if (!fs::exists(*file, ec)) return Fail(ErrTokenNotFound);
  Expected<std::string> blob = env_.ReadWholeFile(*file, kMaxTokenFile);
  if (!blob) return Fail(blob.error());
  if (blob->empty()) return Fail(ErrTokenNotFound);
  Expected<std::string> token = platform::UnprotectToken(*blob, file->parent_path());
  if (!token) return Fail("failed to unprotect auth token", token.error());
  return std::string(TrimASCIISpace(*token));
}

Status TokenStore::clearAuthToken() const {
  Expected<fs::path> file = authTokenPath();
  if (!file) return Fail(file.error());
  MutexLock lock(mu_);
  return clearLocked(*file);
}

Status TokenStore::clearLocked(const fs::path& file) const {
  std::string previous = oldBlob(file);
  // Removal comes first: if it fails, the blob still in the file has not been forgotten.
  if (Status removed = env_.RemoveFile(file); !removed) return removed;
  if (!previous.empty()) platform::ForgetProtectedToken(previous);
  return {};
}

}  // namespace quorvane::account
