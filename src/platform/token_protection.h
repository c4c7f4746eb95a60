#pragma once
// Protection of the account token at rest, for the current user only.
//
// ProtectToken turns the token into the bytes the token file holds; UnprotectToken
// turns them back. What those bytes are depends on the backend:
// - Linux with a reachable Secret Service (libsecret): the token is kept in the
//   user's keyring and the bytes only name the keyring item, never the token.
// - Linux without one: the token is sealed with AES-256-GCM under a random key of
//   this user, kept in a separate owner-only file (kLocalKeyFile) in `keyDir`. This
//   keeps the token from other users and from stray copies of the token file; it
//   does not keep it from programs running as the same user, who can read the key.
// - Windows: the Data Protection API for the current user; `keyDir` is not used.
// Bytes of another form, a damaged blob or a keyring item that is gone fail
// UnprotectToken; nothing is ever stored in the clear.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform {

enum class TokenBackend {
  kBest,          // the keyring when reachable, else the local key
  kLocalKeyOnly,  // never touch the keyring (tests, and callers that must not)
};

// Name of the local key file inside `keyDir`.
inline constexpr std::string_view kLocalKeyFile = "auth_token.key";

// Fails for an empty token ("no data to protect") and when no backend can keep it.
Expected<std::string> ProtectToken(std::string_view token, const std::filesystem::path& keyDir,
                                   TokenBackend backend = TokenBackend::kBest);

// Fails for empty bytes ("no data to unprotect") and for anything ProtectToken did
// not produce for this user.
Expected<std::string> UnprotectToken(std::string_view blob, const std::filesystem::path& keyDir);

// Removes what `blob` refers to outside itself (the keyring item), once the file
// that held it is gone or replaced. Blobs that are self-contained need nothing.
void ForgetProtectedToken(std::string_view blob);

}  // namespace quorvane::platform
