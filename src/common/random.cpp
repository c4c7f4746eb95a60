/*
 * Turns bytes from SecureRandom into buffers and UUIDs, and converts bytes to and from text. A
 * failure of the random source is passed on to the caller as an error. Both base64 encoders share
 * one routine and differ in alphabet and padding, while the single decoder takes either form.
 */
#include "common/random.h"

#include <array>

namespace quorvane {

Expected<std::vector<std::uint8_t>> SecureRandomBytes(size_t n) {
  std::vector<std::uint8_t> out(n);
  // The buffer starts as zeros, so a failure must not return it as if it were random.
  if (auto st = SecureRandom(out); !st) return Fail(st.error());
  return out;
}

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Expected<std::string> NewUUID() {
  std::array<std::uint8_t, 16> b{};
  if (auto st = SecureRandom(b); !st) return Fail(st.error());
  // The high nibble of byte 6 becomes the version, 4, and the top two bits of byte 8 become 10, so
  // 0xFF there turns into 0xBF. The other 122 bits stay random.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string hex = HexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char because a signed char of 0x80 or more would spread its sign bit
  // over the neighbouring bytes.
  auto at = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two characters, the second padded with zero bits: "M" (0x4D) gives indexes 19
    // and 16, so "TQ", then "==" if padded.
    std::uint32_t v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string Base64URLEncode(std::string_view bytes) { return encode(bytes, kURL, false); }

Expected<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single left-over character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Fail("invalid base64");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = decodeChar(c);
    if (v < 0) return Fail("invalid base64");
    // Old bits shift out of the top harmlessly, as at most 12 are pending. For "TQ", 19 and 16
    // make 1232; shifting off the 4 spare bits gives 77, "M".
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace quorvane
