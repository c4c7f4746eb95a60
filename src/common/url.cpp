/*
 * Takes an absolute URL apart from left to right. Parse reads the scheme, cuts the authority at
 * the first of / ? #, splits the credentials off it and leaves host and port to parseHostAndPort,
 * which fills the same Parts. A host that reads as an IPv4 number comes out in one dotted form, so
 * later checks see the address and not its spelling. Path, query and fragment are checked but not
 * returned, and file: URLs take a branch of their own that sets the scheme alone. The first check
 * that fails decides the error text, so the order of the checks is part of the result.
 */
#include "common/url.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace quorvane::url {
namespace {

constexpr size_t kMaxSchemeLength = 40;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Without the cast, where char is signed, the bytes of "ü" (0xC3 0xBC) would be negative, count as
// below 0x20, and "münchen.de" would be refused.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Space or a control character: never part of a URL as sent.
bool hasJunk(std::string_view s) {
  for (char c : s) {
    if (c == ' ' || isControl(c) || c == 0x7F) return true;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX sequences decoded; a '%' that does not start one stays as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside s: "ex%41%zz.com" gives "exA%zz.com", and a "%4" at the very end
    // stays too. The result is not decoded again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A number as C's strtoul reads it with base 0 (0x hex, leading 0 octal), all of s.
std::optional<std::uint64_t> ipv4Number(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  int base = 10;
  if (s.size() > 1 && s[0] == '0' && lower(s[1]) == 'x') {
    base = 16;
    // from_chars knows no 0x prefix, so it is cut off here; "0x" alone leaves nothing to read and
    // is no number.
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// "127.1", "0x7f.0.0.1" or "2130706433" as dotted decimal, as inet_aton reads them;
// nothing for a name.
std::optional<std::string> normalizedIPv4(std::string_view host) {
  std::array<std::uint64_t, 4> parts{};
  size_t n = 0;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    // Refuses a fifth part before it could be stored past the array. An empty part, as after the
    // last dot of "1.2.3.4.", fails in ipv4Number, so such a host stays a name.
    if (n == parts.size()) return std::nullopt;
    auto value = ipv4Number(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!value) return std::nullopt;
    parts[n++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The last part fills the bytes the others leave.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
  }
  // n is at least 1 here. For "1.2.3" n is 3, the limit is 0xFFFF, and the 3 fills the low two
  // bytes: 0x01020003, or 1.2.0.3. With n = 1, 4294967295 still fits and 4294967296 stays a name.
  const std::uint64_t lastMax = 0xFFFFFFFFull >> (8 * (n - 1));
  if (parts[n - 1] > lastMax) return std::nullopt;
  std::uint32_t address = static_cast<std::uint32_t>(parts[n - 1]);
  for (size_t i = 0; i + 1 < n; ++i) address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// Strict dotted decimal: four numbers 0-255 without leading zeros.
bool parseDottedQuad(std::string_view s, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that is left, so in "1.2.3.4.5" it is "4.5", where from_chars
    // stops at the dot and the text is refused. On failure out may be partly written.
    size_t end = i < 3 ? s.find('.') : s.size();
    if (end == std::string_view::npos) return false;
    std::string_view part = s.substr(0, end);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || p != part.data() + part.size() || value > 255) return false;
    out[i] = static_cast<std::uint8_t>(value);
    s.remove_prefix(i < 3 ? end + 1 : end);
  }
  return true;
}

using IPv6 = std::array<std::uint16_t, 8>;

// Packs the groups into the front of words and opens the gap for "::" only at the end, once the
// number of words is known.
std::optional<IPv6> parseIPv6(std::string_view s) {
  IPv6 words{};
  size_t count = 0;
  std::optional<size_t> gap;  // where "::" stands, in words
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (!s.empty()) {
    size_t end = s.find(':');
    std::string_view group = s.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      std::uint8_t quad[4];
      // The dotted tail fills two words, so at most six may come before it.
      if (count > 6 || !parseDottedQuad(group, quad)) return std::nullopt;
      words[count++] = static_cast<std::uint16_t>(quad[0] << 8 | quad[1]);
      words[count++] = static_cast<std::uint16_t>(quad[2] << 8 | quad[3]);
      break;
    }
    // An empty group here means a third colon in a row, as in "1:::2".
    if (group.empty() || group.size() > 4 || count == 8) return std::nullopt;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (ec != std::errc() || p != group.data() + group.size()) return std::nullopt;
    words[count++] = static_cast<std::uint16_t>(value);
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
    if (s.starts_with(":")) {
      // With a second "::" it would be open how many zero words each one stands for.
      if (gap) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;
    const size_t tail = count - *gap;
    // Copies from the last word down, so no word is overwritten before it has moved. "1::2" has
    // count 2, gap 1 and tail 1: the 2 moves to words[7], then words 1 to 6 are zeroed.
    for (size_t i = 0; i < tail; ++i) words[7 - i] = words[count - 1 - i];
    for (size_t i = *gap; i < 8 - tail; ++i) words[i] = 0;
  } else if (count != 8) {
    return std::nullopt;
  }
  return words;
}

// The conventional text: lower-case hex, the longest run of two or more zero words
// as "::", and the IPv4 tail of a mapped or compatible address in dotted form.
std::string formatIPv6(const IPv6& w) {
  int bestBase = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // Strictly longer, so the first of equal runs wins.
    if (j - i > bestLen) {
      bestBase = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestBase = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLen) {
      // One colon of the "::"; the other comes from the next word, or from the line after the loop
      // when the run reaches the end.
      if (i == bestBase) out += ':';
      continue;
    }
    if (i != 0) out += ':';
    // "::1" has a zero run of seven that covers word 6, so it does not get here and stays in hex.
    if (i == 6 && bestBase == 0 && (bestLen == 6 || (bestLen == 5 && w[5] == 0xFFFF))) {
      out += fmt::format("{}.{}.{}.{}", w[6] >> 8, w[6] & 0xFF, w[7] >> 8, w[7] & 0xFF);
      return out;
    }
    out += fmt::format("{:x}", w[i]);
  }
  if (bestBase >= 0 && bestBase + bestLen == 8) out += ':';
  return out;
}

Error badPort() { return Error("Port number was not a decimal number between 0 and 65535"); }

// Host and port of the authority after any credentials.
Status parseHostAndPort(std::string_view hostport, Parts& out) {
  std::string_view port;
  bool hasPort = false;
  if (hostport.starts_with("[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return Fail("Bad IPv6 address");
    std::string_view address = hostport.substr(1, close - 1);
    address = address.substr(0, address.find('%'));  // the zone is dropped
    auto words = parseIPv6(address);
    if (!words) return Fail("Bad IPv6 address");
    std::string shorter = formatIPv6(*words);
    // The new text is used only when it is shorter. "FE80::1" is as long as "fe80::1" and so keeps
    // its capitals: the same IPv6 address can come out in more than one spelling.
    out.host = "[" + (shorter.size() < address.size() ? shorter : std::string(address)) + "]";
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Fail(badPort());
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    size_t colon = hostport.find(':');
    if (colon != std::string_view::npos) {
      port = hostport.substr(colon + 1);
      hasPort = true;
    }
    std::string_view written = hostport.substr(0, colon);
    if (written.empty()) return Fail("No host part in the URL");
    if (hasJunk(written)) return Fail("Bad hostname");
    std::string host = percentDecode(written);
    // Checked after decoding, so "ex%2fample.com" cannot bring a '/' into the host. A '%' that
    // started no sequence is let through.
    constexpr std::string_view kBad = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()";
    for (char c : host) {
      if (isControl(c) || kBad.find(c) != std::string_view::npos) return Fail("Bad hostname");
    }
    out.host = normalizedIPv4(host).value_or(host);
  }
  // A colon with nothing after it counts as no port, so "example.com:" leaves out.port empty.
  if (hasPort && !port.empty()) {
    unsigned value = 0;
    if (port[0] < '0' || port[0] > '9') return Fail(badPort());
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return Fail(badPort());
    out.port = std::to_string(value);
  }
  if (out.host.empty()) return Fail("No host part in the URL");
  return {};
}

}  // namespace

Expected<Parts> Parse(std::string_view url) {
  Parts out;
  size_t colon = 0;
  while (colon < url.size() && colon <= kMaxSchemeLength &&
         (isAlnum(url[colon]) || url[colon] == '+' || url[colon] == '-' || url[colon] == '.')) {
    ++colon;
  }
  // The test for the end of the text must come before url[colon] is read. "example.com/path" stops
  // at the '/' and fails here.
  if (colon == 0 || colon > kMaxSchemeLength || colon == url.size() || url[colon] != ':') return Fail("Bad scheme");
  for (char c : url.substr(0, colon)) out.scheme.push_back(lower(c));
  std::string_view rest = url.substr(colon + 1);

  // What follows the authority: path, query and fragment, only checked for junk.
  auto checkTail = [](std::string_view tail) -> Status {
    // The fragment is cut off first, because a '?' after the '#' belongs to it.
    size_t hash = tail.find('#');
    std::string_view fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash + 1);
    tail = tail.substr(0, hash);
    size_t mark = tail.find('?');
    std::string_view query = mark == std::string_view::npos ? std::string_view() : tail.substr(mark + 1);
    if (hasJunk(tail.substr(0, mark))) return Fail("Bad path");
    if (hasJunk(query)) return Fail("Bad query");
    if (hasJunk(fragment)) return Fail("Bad fragment");
    return {};
  };

  if (out.scheme == "file") {
    // file:///x, file://localhost/x, file:/x and file:x; no other host.
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      std::string_view host = rest.substr(0, slash);
      // Nine is the length of "localhost"; the loop below relies on it to stay inside the literal.
      if (!host.empty() && host.size() != 9) return Fail("Bad file:// URL");
      for (size_t i = 0; i < host.size(); ++i) {
        if (lower(host[i]) != "localhost"[i]) return Fail("Bad file:// URL");
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (Status st = checkTail(rest); !st) return Fail(st.error());
    return out;
  }

  size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return Fail("Unsupported number of slashes following scheme");
  rest.remove_prefix(slashes);

  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  // Splits at the first '@'. In "a@b@c" the rest, "b@c", still holds one, which parseHostAndPort
  // refuses as a bad hostname.
  if (size_t at = authority.find('@'); at != std::string_view::npos) {
    std::string_view login = authority.substr(0, at);
    // The first ':' ends the user, so a password may itself contain colons.
    size_t split = login.find(':');
    std::string_view user = login.substr(0, split);
    if (hasJunk(user)) return Fail("Bad user");
    out.user = std::string(user);
    if (split != std::string_view::npos) {
      std::string_view password = login.substr(split + 1);
      if (hasJunk(password)) return Fail("Bad password");
      out.password = std::string(password);
    }
    authority.remove_prefix(at + 1);
  }
  if (Status st = parseHostAndPort(authority, out); !st) return Fail(st.error());
  if (authorityEnd != std::string_view::npos) {
    if (Status st = checkTail(rest.substr(authorityEnd)); !st) return Fail(st.error());
  }
  return out;
}

}  // namespace quorvane::url
