// The exchange of http_transport.h through libcurl (Linux).
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "common/http_transport.h"
#include "common/log.h"

namespace quorvane::http::transport {

namespace {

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
  std::string_view line = TrimLine(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): forget the last one.
    t->response.headers.clear();
    t->reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->reason = std::string(TrimLine(line.substr(sp2 + 1)));
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        {std::string(TrimLine(line.substr(0, colon))), std::string(TrimLine(line.substr(colon + 1)))});
  }
  return n;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Expected<Origin> OriginOf(std::string_view url) {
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

Expected<Response> PerformOnce(const Request& request, std::chrono::steady_clock::time_point deadline,
                               std::size_t maxBody, std::string& location) {
  const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (timeout < std::chrono::milliseconds(1)) return Fail(ErrTimeout);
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
    if (!ValidToken(header.name) || !ValidHeaderValue(header.value)) {
      return Fail("invalid header " + log::Quote(header.name));
    }
    if (EqualFold(header.name, "Expect")) hasExpect = true;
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
  std::string reason = transfer.reason.empty() ? std::string(ReasonPhrase(response.status)) : transfer.reason;
  response.statusLine = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  char* target = nullptr;
  location.clear();
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) location = target;
  return std::move(response);
}

}  // namespace quorvane::http::transport
