#pragma once
// Reading the parts of an absolute URL that the launcher checks before it opens or
// sends anything: scheme, credentials, host and port. The same code on every OS, so
// a URL the model or a setting hands over is judged alike on Linux and Windows. It
// reads URLs as libcurl's URL API does (no scheme guessing, any scheme), including
// its error texts, which reach the log and the assistant's error messages.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::url {

struct Parts {
  std::string scheme;  // lower case
  // Present when the URL carries them, even empty ("https://@host/"); as written.
  std::optional<std::string> user, password;
  // Percent-decoded, letter case as written; an IPv4 address in dotted decimal form
  // ("0x7f.1" is "127.0.0.1"), an IPv6 one in brackets without its zone. Empty for
  // file: URLs, which name no host.
  std::string host;
  std::string port;  // decimal without leading zeros when the URL names one; else empty
};

// The parts of "scheme:[//][user[:password]@]host[:port][/path][?query][#fragment]"
// (one to three slashes, as libcurl allows). Errors: "Bad scheme", "Unsupported number
// of slashes following scheme", "Bad user", "Bad password", "No host part in the URL",
// "Bad hostname", "Bad IPv6 address", "Port number was not a decimal number between 0
// and 65535", "Bad path", "Bad query", "Bad fragment", "Bad file:// URL".
Expected<Parts> Parse(std::string_view url);

}  // namespace quorvane::url
