// The OS-backed half of random.h: the secure source and SHA-256, through OpenSSL.

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "common/random.h"

namespace quorvane {

Status SecureRandom(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Fail("secure random source failed");
  }
  return {};
}

std::string Sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace quorvane
