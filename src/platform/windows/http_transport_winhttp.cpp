// The exchange of http_transport.h through WinHTTP (links winhttp and shlwapi).
// Redirects are not left to WinHTTP: each exchange is made on its own and the
// portable client judges every hop, as with libcurl.
// The session is asynchronous so that the deadline is ours to keep: each step is
// waited for with the time left, and a step still pending at the deadline is ended by
// closing the request. WinHTTP's own timeouts are per step and not kept everywhere
// (Wine's blocking receive ignores them), so they are only a second line.

#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <memory>

#include <fmt/format.h>

#include "common/http_transport.h"
#include "common/log.h"
#include "platform/windows/win_text.h"

namespace quorvane::http::transport {

namespace {

using platform::win::Narrow;
using platform::win::Widen;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

Error winhttpError(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return ErrTimeout;
  // WinHTTP's texts live in winhttp.dll, not in the system table.
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? Narrow(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return Error(message.empty() ? fmt::format("WinHTTP error {}", code) : message);
}

std::unexpected<Error> lastFailure() { return Fail(winhttpError(GetLastError())); }

struct Parts {
  std::wstring scheme, host, pathAndQuery;
  INTERNET_PORT port = 0;
  bool secure = false;
};

Expected<Parts> crack(std::string_view url) {
  std::wstring wide = Widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c) ||
      c.dwHostNameLength == 0) {
    return Fail("invalid URL " + log::Quote(url));
  }
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) {
    return Fail("unsupported protocol in " + log::Quote(url));
  }
  Parts p;
  p.scheme.assign(c.lpszScheme, c.dwSchemeLength);
  p.host.assign(c.lpszHostName, c.dwHostNameLength);
  p.pathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
  p.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (p.pathAndQuery.empty()) p.pathAndQuery = L"/";
  p.port = c.nPort;
  p.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  return p;
}

}  // namespace

// WinHTTP needs no process-wide set-up.
void Init() {}

Expected<Origin> OriginOf(std::string_view url) {
  auto p = crack(url);
  if (!p) return Fail("invalid URL " + log::Quote(url));
  Origin o{Narrow(p->scheme), Narrow(p->host), std::to_string(p->port)};
  for (std::string* s : {&o.scheme, &o.host}) {
    std::ranges::transform(*s, s->begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; });
  }
  return o;
}

namespace {

Expected<std::wstring> queryText(HINTERNET request, DWORD info, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::wstring();
  if (code != ERROR_INSUFFICIENT_BUFFER) return Fail(winhttpError(code));
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, name, out.data(), &size, WINHTTP_NO_HEADER_INDEX)) return lastFailure();
  out.resize(size / sizeof(wchar_t));
  return out;
}

// "Location" made absolute against the URL it answered.
std::string resolveLocation(std::string_view base, const std::wstring& location) {
  std::wstring wideBase = Widen(base);
  DWORD size = 8192;  // longer targets are refused by the servers we talk to anyway
  std::wstring out(size, L'\0');
  if (FAILED(UrlCombineW(wideBase.c_str(), location.c_str(), out.data(), &size, 0))) return Narrow(location);
  out.resize(size);
  return Narrow(out);
}

}  // namespace

namespace {

// What the status callback hands back to the thread that waits. Shared by that
// thread and the request handle's callback: a step the thread gave up on at the
// deadline may still complete into it, so the last of the two to let go frees it
// (WinHTTP's last word on a handle is that it is closing).
struct Pending {
  HANDLE stepDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> holders{1};
  DWORD error = 0;   // of the last step, 0 when it succeeded
  DWORD bytes = 0;   // read by the last step
  std::string body;  // the request body, kept alive for as long as WinHTTP may send it
  std::array<char, 16384> buf{};

  ~Pending() {
    if (stepDone != nullptr) CloseHandle(stepDone);
  }
  void Release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (p == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      p->error = 0;
      SetEvent(p->stepDone);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->error = 0;
      p->bytes = length;
      SetEvent(p->stepDone);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (p->error == 0) p->error = ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(p->stepDone);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      p->Release();
      break;
    default:
      break;
  }
}

// The request handle with its Pending. Closing does not wait for a step still under
// way: on Wine a receive that the server never answers outlives the handle until the
// connection ends, and the deadline has been kept by then already.
class AsyncRequest {
 public:
  AsyncRequest() : pending_(new Pending) {}
  ~AsyncRequest() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    pending_->Release();
  }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  bool Adopt(HINTERNET handle) {
    if (handle == nullptr) return false;
    handle_ = handle;
    auto context = reinterpret_cast<DWORD_PTR>(pending_);
    if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
    pending_->holders.fetch_add(1, std::memory_order_relaxed);
    if (WinHttpSetStatusCallback(handle_, onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      pending_->holders.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  HINTERNET Get() const { return handle_; }
  Pending& State() { return *pending_; }

  // Waits for the step just started (`started` is what starting it returned) until
  // `deadline`.
  Expected<void> Await(BOOL started, std::chrono::steady_clock::time_point deadline) {
    if (!started) return lastFailure();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    DWORD ms = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    if (WaitForSingleObject(pending_->stepDone, ms) != WAIT_OBJECT_0) return Fail(ErrTimeout);
    if (pending_->error != 0) return Fail(winhttpError(pending_->error));
    return {};
  }

 private:
  HINTERNET handle_ = nullptr;
  Pending* pending_;  // one of its holders
};

}  // namespace

Expected<Response> PerformOnce(const Request& request, std::chrono::steady_clock::time_point deadline,
                               std::size_t maxBody, std::string& location) {
  auto parts = crack(request.url);
  if (!parts) return Fail(parts.error());

  std::wstring headerBlock;
  for (const auto& header : request.headers) {
    if (!ValidToken(header.name) || !ValidHeaderValue(header.value)) {
      return Fail("invalid header " + log::Quote(header.name));
    }
    headerBlock += Widen(header.name) + L": " + Widen(header.value) + L"\r\n";
  }
  const bool sendsBody = request.method != "GET" && request.method != "HEAD";
  if (sendsBody && request.body.size() > ULONG_MAX) return Fail("request body too large");

  auto remaining = [&] {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  };

  Internet session(WinHttpOpen(L"Quorvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) return lastFailure();
  int ms = remaining();
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Internet connection(WinHttpConnect(session.get(), parts->host.c_str(), parts->port, 0));
  if (!connection) return lastFailure();
  std::wstring method = Widen(request.method);
  // Declared after the session and connection so that it is closed first.
  AsyncRequest req;
  if (!req.Adopt(WinHttpOpenRequest(connection.get(), method.c_str(), parts->pathAndQuery.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts->secure ? WINHTTP_FLAG_SECURE : 0))) {
    return lastFailure();
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // Compressed answers are decoded where the system can (Windows 8.1 and later).
  DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
  WinHttpSetOption(req.Get(), WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);

  Pending& pending = req.State();
  if (sendsBody) pending.body = request.body;
  void* body = sendsBody ? pending.body.data() : WINHTTP_NO_REQUEST_DATA;
  DWORD bodySize = sendsBody ? static_cast<DWORD>(pending.body.size()) : 0;
  auto sent =
      req.Await(WinHttpSendRequest(req.Get(), headerBlock.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerBlock.c_str(),
                                   static_cast<DWORD>(headerBlock.size()), body, bodySize, bodySize,
                                   reinterpret_cast<DWORD_PTR>(&pending)),
                deadline);
  if (!sent) return Fail(sent.error());
  auto received = req.Await(WinHttpReceiveResponse(req.Get(), nullptr), deadline);
  if (!received) return Fail(received.error());

  Response response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return lastFailure();
  }
  response.status = static_cast<int>(status);
  auto reasonText = queryText(req.Get(), WINHTTP_QUERY_STATUS_TEXT);
  if (!reasonText) return Fail(reasonText.error());
  std::string reason = std::string(TrimLine(Narrow(*reasonText)));
  if (reason.empty()) reason = ReasonPhrase(response.status);
  response.statusLine = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);

  auto raw = queryText(req.Get(), WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) return Fail(raw.error());
  std::string all = Narrow(*raw);
  std::string_view rest = all;
  bool first = true;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = TrimLine(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (first) {  // the status line
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      response.headers.push_back(
          {std::string(TrimLine(line.substr(0, colon))), std::string(TrimLine(line.substr(colon + 1)))});
    }
  }

  location.clear();
  if (IsRedirect(response.status)) {
    auto target = queryText(req.Get(), WINHTTP_QUERY_LOCATION);
    if (!target) return Fail(target.error());
    if (!target->empty()) location = resolveLocation(request.url, *target);
  }

  if (request.method != "HEAD") {
    for (;;) {
      auto read = req.Await(
          WinHttpReadData(req.Get(), pending.buf.data(), static_cast<DWORD>(pending.buf.size()), nullptr), deadline);
      if (!read) return Fail(read.error());
      DWORD n = pending.bytes;
      if (n == 0) break;
      if (response.body.size() + n > maxBody) return Fail(fmt::format("response body exceeds {} bytes", maxBody));
      response.body.append(pending.buf.data(), n);
    }
    // WinHTTP ends a body cut short by the server as if it were complete; a length the
    // server announced and did not deliver is a failed exchange. (A decoded body has no
    // announced length of its own to compare.)
    auto announced = queryText(req.Get(), WINHTTP_QUERY_CONTENT_LENGTH);
    auto encoding = queryText(req.Get(), WINHTTP_QUERY_CONTENT_ENCODING);
    if (announced && encoding && encoding->empty() && !announced->empty()) {
      std::string digits = Narrow(*announced);
      unsigned long long want = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
      if (ec == std::errc() && end == digits.data() + digits.size() && response.body.size() < want) {
        return Fail(fmt::format("connection closed after {} of {} body bytes", response.body.size(), want));
      }
    }
  }
  return response;
}

}  // namespace quorvane::http::transport
