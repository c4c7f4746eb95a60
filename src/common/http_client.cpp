#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "common/log.h"

namespace quorvane::http {

const Error ErrTimeout = Error::Sentinel("request timed out");

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  return std::ranges::all_of(s, [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '"';
  });
}

bool validHeaderValue(std::string_view s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// State shared with libcurl's callbacks for one transfer.
struct Transfer {
  Response response;
  std::string reason;
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->response.body.size() + n > t->maxBody) {
    t->bodyTooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line = trimLine(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): forget the last one.
    t->response.headers.clear();
    t->reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->reason = std::string(trimLine(line.substr(sp2 + 1)));
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        {std::string(trimLine(line.substr(0, colon))), std::string(trimLine(line.substr(colon + 1)))});
  }
  return n;
}

}  // namespace

std::string Response::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return {};
}

Client::Client(ClientOptions options) : options_(options) {
  if (options_.timeout < std::chrono::milliseconds(1)) options_.timeout = std::chrono::milliseconds(1);
  initCurlOnce();
}

Expected<Response> Client::Get(std::string url, std::vector<Header> headers) const {
  return Do(Request{.method = "GET", .url = std::move(url), .headers = std::move(headers), .body = {}});
}

Expected<Response> Client::Post(std::string url, std::vector<Header> headers, std::string body) const {
  return Do(Request{.method = "POST", .url = std::move(url), .headers = std::move(headers), .body = std::move(body)});
}

namespace {

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Expected<Origin> originOf(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return Fail("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return Fail("invalid URL " + log::Quote(url));
  }
  Origin o;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
                                  std::tuple{CURLUPART_PORT, &o.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return Fail("invalid URL " + log::Quote(url));
    *out = text;
    curl_free(text);
    std::ranges::transform(*out, out->begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; });
  }
  return o;
}

bool carriesCredentials(const Request& request) {
  if (!request.body.empty()) return true;
  return std::ranges::any_of(request.headers, [](const Header& h) {
    return equalFold(h.name, "Authorization") || equalFold(h.name, "Proxy-Authorization") ||
           equalFold(h.name, "Cookie");
  });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange, without following redirects. `location` receives the absolute
// target of a redirect response.
Expected<Response> performOnce(const Request& request, std::chrono::milliseconds timeout, std::size_t maxBody,
                               std::string& location) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Fail("cannot create HTTP handle");
  CURL* h = curl.get();

  bool sendsBody = request.method != "GET" && request.method != "HEAD";
  bool hasExpect = false;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
  auto addHeader = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& header : request.headers) {
    if (!validToken(header.name) || !validHeaderValue(header.value)) {
      return Fail("invalid header " + log::Quote(header.name));
    }
    if (equalFold(header.name, "Expect")) hasExpect = true;
    // libcurl sends a header with an empty value only in the "Name;" form.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!addHeader(line)) return Fail("out of memory");
  }
  // Waiting for "100 Continue" only adds a round trip for our small bodies.
  if (sendsBody && !hasExpect && !addHeader("Expect:")) return Fail("out of memory");

  Transfer transfer;
  transfer.maxBody = maxBody;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are judged and followed by Client::Do, one exchange at a time.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(h);
  if (transfer.bodyTooLarge) return Fail(fmt::format("response body exceeds {} bytes", maxBody));
  if (rc == CURLE_OPERATION_TIMEDOUT) return Fail(ErrTimeout);
  if (rc != CURLE_OK) return Fail(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Response& response = transfer.response;
  response.status = static_cast<int>(status);
  std::string reason = transfer.reason.empty() ? reasonPhrase(response.status) : transfer.reason;
  response.statusLine = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  char* target = nullptr;
  location.clear();
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) location = target;
  return std::move(response);
}

}  // namespace

Status CheckRedirect(std::string_view from, std::string_view to, bool credentialed) {
  auto a = originOf(from);
  if (!a) return Fail(a.error());
  auto b = originOf(to);
  if (!b) return Fail(b.error());
  if (b->scheme != "http" && b->scheme != "https") return Fail("redirect to another protocol refused");
  if (a->scheme == "https" && b->scheme != "https") return Fail("redirect from https to http refused");
  if (credentialed && *a != *b) return Fail("redirect to another origin refused for a request with credentials");
  return {};
}

Expected<Response> Client::Do(const Request& request) const {
  const std::string what = request.method + " " + request.url;
  if (!validToken(request.method)) return Fail(what, Error("invalid method"));

  constexpr int kMaxRedirects = 10;
  const bool credentialed = carriesCredentials(request);
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  Request current = request;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left < std::chrono::milliseconds(1)) return Fail(what, ErrTimeout);
    std::string location;
    Expected<Response> response = performOnce(current, left, options_.maxResponseBytes, location);
    if (!response) return Fail(what, response.error());
    if (!options_.followRedirects || !isRedirect(response->status) || location.empty()) return response;
    if (hop == kMaxRedirects) return Fail(what, Error(fmt::format("more than {} redirects", kMaxRedirects)));
    if (Status st = CheckRedirect(current.url, location, credentialed); !st) {
      return Fail(what, Error(st.error().Text() + " (" + location + ")"));
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as a GET
    // without the body; 307 and 308 repeat the request as it was.
    const int status = response->status;
    if ((status == 303 && current.method != "HEAD") || ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
    }
    current.url = std::move(location);
  }
}

}  // namespace quorvane::http
