// The OS-backed half of random.h on Windows: the system's preferred random number
// generator and SHA-256 through BCrypt (links bcrypt).

#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <cstdlib>

#include "common/random.h"

namespace quorvane {

Status SecureRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ULONG chunk = out.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(out.size());
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return Fail("secure random source failed");
    }
    out = out.subspan(chunk);
  }
  return {};
}

std::string Sha256(std::string_view bytes) {
  std::string out(32, '\0');
  auto* digest = reinterpret_cast<PUCHAR>(out.data());
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    ULONG chunk = rest.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(rest.size());
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0));
    rest.remove_prefix(chunk);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, static_cast<ULONG>(out.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  // The header promises a digest: a system that cannot hash is not one we can run on.
  if (!ok) std::abort();
  return out;
}

}  // namespace quorvane
