#pragma once
// The seam between the portable HTTP client (http_client.cpp) and the OS library
// that makes one exchange: libcurl on Linux, WinHTTP on Windows. Only the client and
// the transports include this header.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/http_client.h"

namespace quorvane::http::transport {

// Scheme and host in lower case, and the port with the scheme's default filled in.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Once per process before the first exchange; later calls do nothing. Thread-safe.
void Init();

// The origin of an absolute http or https URL; an error for anything else.
Expected<Origin> OriginOf(std::string_view url);

// One exchange, without following redirects, finished by `deadline` (else ErrTimeout)
// and with at most `maxBody` bytes of body. `location` receives the absolute target of
// a redirect response, empty otherwise. Thread-safe.
Expected<Response> PerformOnce(const Request& request, std::chrono::steady_clock::time_point deadline,
                               std::size_t maxBody, std::string& location);

// Shared by the transports, defined in http_client.cpp.
bool EqualFold(std::string_view a, std::string_view b);  // ASCII letters only
std::string_view TrimLine(std::string_view s);           // spaces, tabs, CR, LF
bool ValidToken(std::string_view s);                     // a method or header name
bool ValidHeaderValue(std::string_view s);               // no CR, LF or NUL
bool IsRedirect(int status);                             // 301, 302, 303, 307 or 308

}  // namespace quorvane::http::transport
