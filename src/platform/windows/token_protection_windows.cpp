// The Data Protection API for the current Windows user: the blob is exactly what
// CryptProtectData returns (no description, entropy or prompt, flags 0), so only
// the same user on the same machine can open it. Links Crypt32.

#include <windows.h>

#include <dpapi.h>

#include <limits>

#include "platform/token_protection.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using win::LastError;

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Expected<std::string> ProtectToken(std::string_view token, const std::filesystem::path&, TokenBackend) {
  if (token.empty()) return Fail("no data to protect");
  if (token.size() > std::numeric_limits<DWORD>::max()) return Fail("token too large to protect");
  DATA_BLOB in = blobOf(token);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return Fail(LastError("CryptProtectData"));
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

Expected<std::string> UnprotectToken(std::string_view blob, const std::filesystem::path&) {
  if (blob.empty()) return Fail("no data to unprotect");
  if (blob.size() > std::numeric_limits<DWORD>::max()) return Fail("token file too large");
  DATA_BLOB in = blobOf(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return Fail(LastError("CryptUnprotectData"));
  }
  std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return token;
}

// The blob is self-contained.
void ForgetProtectedToken(std::string_view) {}

}  // namespace quorvane::platform
