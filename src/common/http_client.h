#pragma once
// A small blocking HTTP client on libcurl for the launcher's few outside services
// (exchange rates, the maker's service). Each request runs on the caller's thread
// with a total time-out and a cap on the response body; nothing throws, every
// failure is an Error whose text starts with "<METHOD> <url>: ".

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvane::http {

// Text "request timed out": the whole request did not finish within the time-out.
extern const Error ErrTimeout;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<Header> headers;
  std::string body;  // sent for every method except GET and HEAD
};

struct Response {
  int status = 0;
  // The status code with its reason phrase, "503 Service Unavailable"; the
  // standard phrase is used when the server sends none (HTTP/2).
  std::string statusLine;
  std::vector<Header> headers;  // of the final response, after redirects
  std::string body;

  // The first value of a header (name compared ignoring case); empty when absent.
  std::string HeaderValue(std::string_view name) const;
};

struct ClientOptions {
  // Covers everything: name lookup, connect, redirects, sending and receiving.
  std::chrono::milliseconds timeout{30000};
  // A longer (decoded) body fails the request instead of growing without bound.
  std::size_t maxResponseBytes = std::size_t{16} << 20;
  // Redirects are followed (at most 10, http and https only) as CheckRedirect allows;
  // a refused one fails the request.
  bool followRedirects = true;
};

// The standard reason phrase of an HTTP status ("Bad Gateway"); empty when unknown.
std::string_view ReasonPhrase(int status);

// Whether a redirect from `from` to `to` may be followed. Never from https to http;
// and a request with credentials (a body, which a 307/308 would send on, or an
// Authorization or Cookie header) stays within its origin (scheme, host, port).
Status CheckRedirect(std::string_view from, std::string_view to, bool credentialed);

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends the request and waits for the whole response. An HTTP error status is
  // a Response, not an Error; callers judge the status themselves.
  Expected<Response> Do(const Request& request) const;

  Expected<Response> Get(std::string url, std::vector<Header> headers = {}) const;
  Expected<Response> Post(std::string url, std::vector<Header> headers, std::string body) const;

  const ClientOptions& Options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace quorvane::http
