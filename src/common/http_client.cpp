#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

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

Expected<Response> Client::Do(const Request& request) const {
  const std::string what = request.method + " " + request.url;
  if (!validToken(request.method)) return Fail(what, Error("invalid method"));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Fail(what, Error("cannot create HTTP handle"));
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
      return Fail(what, Error("invalid header " + log::Quote(header.name)));
    }
    if (equalFold(header.name, "Expect")) hasExpect = true;
    // libcurl sends a header with an empty value only in the "Name;" form.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!addHeader(line)) return Fail(what, Error("out of memory"));
  }
  // Waiting for "100 Continue" only adds a round trip for our small bodies.
  if (sendsBody && !hasExpect && !addHeader("Expect:")) return Fail(what, Error("out of memory"));

  Transfer transfer;
  transfer.maxBody = options_.maxResponseBytes;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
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
  if (transfer.bodyTooLarge) {
    return Fail(what, Error(fmt::format("response body exceeds {} bytes", options_.maxResponseBytes)));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return Fail(what, ErrTimeout);
  if (rc != CURLE_OK) return Fail(what, Error(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc)));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Response& response = transfer.response;
  response.status = static_cast<int>(status);
  std::string reason = transfer.reason.empty() ? reasonPhrase(response.status) : transfer.reason;
  response.statusLine = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  return std::move(response);
}

}  // namespace quorvane::http
