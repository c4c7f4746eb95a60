// The portable half of the HTTP client: request checks, the redirect policy and
// the loop that follows redirects one exchange at a time. The exchange itself is
// the transport's (http_transport.h), one per OS.
#include "common/http_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/http_transport.h"

namespace quorvane::http {

// Do wraps this sentinel under the method and URL, so callers must recognise it with Is rather
// than by comparing the text.
const Error ErrTimeout = Error::Sentinel("request timed out");

namespace transport {

// Folds only A to Z, whatever the locale: "Cookie" equals "COOKIE", while bytes outside ASCII must
// match exactly. Views of different lengths are never equal.
bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The two ends differ: CR and LF are dropped only at the back, where a raw header line carries
// them, so "\tvalue \r\n" becomes "value". The result points into the caller's buffer and must not
// outlive it.
std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool ValidToken(std::string_view s) {
  // all_of holds for an empty range, so the empty string has to be refused separately.
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative; as unsigned values they fail the
    // upper bound by plain comparison.
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '"';
  });
}

// A CR or LF would end the header line early and let the rest of the value pass as a further
// header. An empty value is accepted.
bool ValidHeaderValue(std::string_view s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Other 3xx codes, such as 304, are final answers that Do hands back to the caller.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace transport

std::string_view ReasonPhrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The views point at string literals, so a result stays valid for the life of the program.
  auto it = std::ranges::find(kPhrases, status, &std::pair<int, std::string_view>::first);
  return it != std::end(kPhrases) ? it->second : std::string_view();
}

namespace {

using transport::EqualFold;

// A non-empty body counts whatever the method, and a listed header counts even when its value is
// empty.
bool carriesCredentials(const Request& request) {
  if (!request.body.empty()) return true;
  return std::ranges::any_of(request.headers, [](const Header& h) {
    return EqualFold(h.name, "Authorization") || EqualFold(h.name, "Proxy-Authorization") ||
           EqualFold(h.name, "Cookie");
  });
}

}  // namespace

std::string Response::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return {};
}

Client::Client(ClientOptions options) : options_(options) {
  // A zero or negative time-out becomes 1 ms, so the deadline computed in Do never lies before its
  // start.
  if (options_.timeout < std::chrono::milliseconds(1)) options_.timeout = std::chrono::milliseconds(1);
  transport::Init();
}

Expected<Response> Client::Get(std::string url, std::vector<Header> headers) const {
  return Do(Request{.method = "GET", .url = std::move(url), .headers = std::move(headers), .body = {}});
}

Expected<Response> Client::Post(std::string url, std::vector<Header> headers, std::string body) const {
  return Do(Request{.method = "POST", .url = std::move(url), .headers = std::move(headers), .body = std::move(body)});
}

Status CheckRedirect(std::string_view from, std::string_view to, bool credentialed) {
  auto a = transport::OriginOf(from);
  if (!a) return Fail(a.error());
  auto b = transport::OriginOf(to);
  if (!b) return Fail(b.error());
  if (b->scheme != "http" && b->scheme != "https") return Fail("redirect to another protocol refused");
  if (a->scheme == "https" && b->scheme != "https") return Fail("redirect from https to http refused");
  // The scheme is part of the origin, so with credentials even a step from http to https on the
  // same host is refused; without them it passes.
  if (credentialed && *a != *b) return Fail("redirect to another origin refused for a request with credentials");
  return {};
}

Expected<Response> Client::Do(const Request& request) const {
  // Built from the original request, so every error names the URL the caller asked for, even after
  // several hops.
  const std::string what = request.method + " " + request.url;
  if (!transport::ValidToken(request.method)) return Fail(what, Error("invalid method"));

  constexpr int kMaxRedirects = 10;
  // Decided once, before the loop: a 303 may clear the body later, but the chain stays bound to
  // its origin.
  const bool credentialed = carriesCredentials(request);
  // One deadline covers all hops; a redirect does not start the time-out afresh.
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  Request current = request;
  for (int hop = 0;; ++hop) {
    if (deadline - std::chrono::steady_clock::now() < std::chrono::milliseconds(1)) return Fail(what, ErrTimeout);
    std::string location;
    Expected<Response> response = transport::PerformOnce(current, deadline, options_.maxResponseBytes, location);
    if (!response) return Fail(what, response.error());
    // A redirect status without a target is returned as an ordinary response, as is any redirect
    // when following is switched off.
    if (!options_.followRedirects || !transport::IsRedirect(response->status) || location.empty()) return response;
    // Hop 0 is the original exchange, so ten redirects mean up to eleven exchanges; only a further
    // redirect in the eleventh response fails.
    if (hop == kMaxRedirects) return Fail(what, Error(fmt::format("more than {} redirects", kMaxRedirects)));
    // Each step is checked against the URL just fetched, not the first one, so a chain that has
    // reached https cannot drop back to http later.
    if (Status st = CheckRedirect(current.url, location, credentialed); !st) {
      return Fail(what, Error(st.error().Text() + " (" + location + ")"));
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as a GET
    // without the body; 307 and 308 repeat the request as it was.
    const int status = response->status;
    // HEAD stays HEAD after a 303, since a GET would fetch a body nobody asked for. A PUT answered
    // with 302 is repeated with its body, but with 303 it becomes a GET. The headers are kept in
    // every case.
    if ((status == 303 && current.method != "HEAD") || ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
    }
    current.url = std::move(location);
  }
}

}  // namespace quorvane::http
