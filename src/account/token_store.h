#pragma once
// The account token on disk: "auth_token.dat" in the configuration folder, holding
// only what the platform's token protection made of the token (never the token in
// the clear), written owner-only and replaced whole on every save.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/thread_annotations.h"
#include "platform/env.h"
#include "platform/token_protection.h"

namespace quorvane::account {

// No token is stored (no file, or an empty one).
inline const Error ErrTokenNotFound = Error::Sentinel("auth token not found");

inline constexpr std::string_view kAuthTokenFile = "auth_token.dat";

class TokenStore {
 public:
  using DirFunc = std::function<Expected<std::filesystem::path>()>;

  // `dir` resolves the folder on every use (the environment's configuration folder
  // by default; it also holds the local protection key when one is needed). The
  // token file is read, replaced and removed through `env`.
  explicit TokenStore(DirFunc dir = {}, platform::TokenBackend backend = platform::TokenBackend::kBest,
                      platform::Env& env = platform::SystemEnv());

  Expected<std::filesystem::path> authTokenPath() const;
  // Trims; an empty token clears the file instead.
  Status saveAuthToken(std::string_view token) const;
  // The trimmed token; ErrTokenNotFound when nothing is stored; a file this user's
  // protection cannot open is an error of its own.
  Expected<std::string> loadAuthToken() const;
  // Deletes the file; a missing file is success.
  Status clearAuthToken() const;

 private:
  Status clearLocked(const std::filesystem::path& file) const QV_REQUIRES(mu_);
  // The bytes of an existing file, empty when there is none or it cannot be read.
  std::string oldBlob(const std::filesystem::path& file) const;

  platform::Env& env_;
  DirFunc dir_;
  platform::TokenBackend backend_;
  mutable Mutex mu_;  // one file operation at a time
};

}  // namespace quorvane::account
