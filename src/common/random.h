#pragma once
// Secure randomness and the encodings built on it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvane {

// Fills `out` from the operating system's cryptographically secure source.
Status SecureRandom(std::span<std::uint8_t> out);
Expected<std::vector<std::uint8_t>> SecureRandomBytes(size_t n);

// Lower-case hexadecimal, high nibble first.
std::string HexEncode(std::span<const std::uint8_t> bytes);
std::string HexEncode(std::string_view bytes);

// A random (version 4, RFC 4122 variant) UUID in its 36-character lower-case form.
Expected<std::string> NewUUID();

// Standard base64 with padding, and base64url without padding.
std::string Base64Encode(std::string_view bytes);
std::string Base64URLEncode(std::string_view bytes);
// Accepts standard or URL alphabet, with or without padding; rejects anything else.
Expected<std::string> Base64Decode(std::string_view text);

// SHA-256 digest (32 raw bytes).
std::string Sha256(std::string_view bytes);

}  // namespace quorvane
