#include "ai/gateway.h"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>

#include "ai/text.h"
#include "common/log.h"
#include "common/random.h"

namespace quorvane::ai {

void to_json(OrderedJson& j, const Message& m) { j = OrderedJson{{"role", m.Role}, {"content", m.Content}}; }

OrderedJson gatewayRequestJson(const GatewayRequest& request, KeyOrder order) {
  OrderedJson j = OrderedJson::object();
  auto token = [&] {
    if (!request.AuthToken.empty()) j["authToken"] = request.AuthToken;
  };
  if (order == KeyOrder::kAlphabetical) {
    token();
    j["clientVersion"] = request.ClientVersion;
    j["messages"] = request.Messages;
    j["requestType"] = request.RequestType;
    j["usageKey"] = request.UsageKey;
  } else {
    j["messages"] = request.Messages;
    token();
    j["usageKey"] = request.UsageKey;
    j["requestType"] = request.RequestType;
    j["clientVersion"] = request.ClientVersion;
  }
  return j;
}

Expected<GatewayResponse> decodeGatewayResponse(std::string_view body) {
  Expected<Json> parsed = ParseJson(body);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail("reply is not a JSON object");
  GatewayResponse out;
  // A null value reads as absent.
  auto field = [&](const char* key, auto& target, bool (Json::*is)() const noexcept) -> Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!((*it).*is)()) return Fail(fmt::format("reply field \"{}\" has the wrong type", key));
    it->get_to(target);
    return {};
  };
  if (auto st = field("success", out.Success, &Json::is_boolean); !st) return Fail(st.error());
  if (auto st = field("response", out.Response, &Json::is_string); !st) return Fail(st.error());
  if (auto st = field("error", out.Error, &Json::is_string); !st) return Fail(st.error());
  if (auto st = field("message", out.Message, &Json::is_string); !st) return Fail(st.error());
  return out;
}

std::string_view reasonPhrase(int status) {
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
  auto it = std::ranges::find(kPhrases, status, &std::pair<int, std::string_view>::first);
  return it != std::end(kPhrases) ? it->second : std::string_view();
}

std::string generateFallbackUsageKey() {
  std::array<std::uint8_t, 16> bytes{};
  if (SecureRandom(bytes)) return "guest-" + HexEncode(bytes);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return "guest-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void GatewayIdentity::SetProviders(Provider token, Provider usageKey) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
  usageKey_ = std::move(usageKey);
}

std::string GatewayIdentity::resolveUsageKey() {
  Provider provider;
  {
    std::lock_guard lock(mu_);
    provider = usageKey_;
  }
  if (provider) {
    std::string key(trimSpace(provider()));
    if (!key.empty()) return key;
  }
  std::call_once(fallbackOnce_, [this] { fallbackUsageKey_ = generateFallbackUsageKey(); });
  return fallbackUsageKey_;
}

std::string GatewayIdentity::resolveAuthToken() {
  Provider provider;
  {
    std::lock_guard lock(mu_);
    provider = token_;
  }
  return provider ? std::string(trimSpace(provider())) : std::string();
}

namespace {

// libcurl must be initialised once before any thread uses it.
void curlGlobalInit() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Transfer {
  std::string body;
  bool headersSeen = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

size_t onHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->headersSeen = true;
  return size * count;
}

}  // namespace

std::expected<HttpReply, PostFailure> postJSON(const std::string& url, const std::string& body,
                                               std::chrono::milliseconds timeout,
                                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  curlGlobalInit();
  auto fail = [](PostStage stage, std::string text) {
    return std::unexpected(PostFailure{stage, Error(std::move(text))});
  };

  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed) return fail(PostStage::kCreate, "out of memory");
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return fail(PostStage::kCreate, fmt::format("parse {}: {}", log::Quote(url), curl_url_strerror(uc)));
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(PostStage::kCreate, "out of memory");

  // The tighter of the client time-out and the caller's deadline bounds the transfer.
  milliseconds limit = timeout;
  bool deadlineBinds = false;
  if (deadline) {
    auto left = duration_cast<milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds::zero()) return fail(PostStage::kSend, "request deadline exceeded");
    if (left < limit) {
      limit = left;
      deadlineBinds = true;
    }
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // An empty value removes a header libcurl would add on its own.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  Transfer transfer;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(limit.count(), 1)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    PostStage stage = transfer.headersSeen ? PostStage::kRead : PostStage::kSend;
    if (code == CURLE_OPERATION_TIMEDOUT && deadlineBinds) return fail(stage, "request deadline exceeded");
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return fail(stage, fmt::format("POST {}: {}", url, text));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpReply{static_cast<int>(status), std::move(transfer.body)};
}

}  // namespace quorvane::ai
