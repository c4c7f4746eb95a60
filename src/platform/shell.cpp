/*
 * Checks what the page sends and turns it into calls on the shell and the application.
 * ParseBridgeMessage reads a message's text, and RunBridgeMessage routes the result by kind,
 * either to the host or to DispatchShellOp, which validates arguments before it calls the context.
 * Replies are envelopes holding "result" or "error", while nullopt is kept for an unknown name.
 * The rest finds page files in memory, reduces open requests to a path or URL, and keeps a bounded
 * log of operations behind a mutex.
 */
#include "platform/shell.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/os.h"

namespace quorvane::platform {
namespace {

constexpr int kMaxWindowSide = 16384;

std::string argCountError(std::string_view op, size_t want, size_t got) {
  return fmt::format("{}: expected {} argument{}, got {}", op, want, want == 1 ? "" : "s", got);
}

// A pair whose first element is a string makes this an object, not a list; without an argument it
// is {"result":null}.
OrderedJson okEnvelope(OrderedJson result = nullptr) { return OrderedJson{{"result", std::move(result)}}; }
OrderedJson errorEnvelope(std::string text) { return OrderedJson{{"error", std::move(text)}}; }
OrderedJson statusEnvelope(const Status& st) { return st ? okEnvelope() : errorEnvelope(st.error().Text()); }

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Length of a leading "scheme:" (without the colon), 0 when there is none.
size_t schemeLength(std::string_view url) {
  size_t i = 0;
  while (i < url.size() && isSchemeChar(url[i], i == 0)) ++i;
  return (i > 0 && i < url.size() && url[i] == ':') ? i : 0;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// Leading slashes are dropped, then the rest must equal a stored path exactly. Nothing is decoded
// or normalised, so "img/../index.html" does not lead to "index.html". The result points into the
// caller's files and is valid as long as they are.
const EmbeddedFile* FindEmbeddedFile(EmbeddedFiles files, std::string_view urlPath) {
  while (!urlPath.empty() && urlPath.front() == '/') urlPath.remove_prefix(1);
  if (urlPath.empty()) urlPath = kEntryDocument;
  for (const EmbeddedFile& f : files) {
    if (f.path == urlPath) return &f;
  }
  return nullptr;
}

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  size_t dot = path.rfind('.');
  // The last dot starts an extension only when no slash follows it: in "img.d/noext" it belongs to
  // the directory, so the default type is returned.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (equalsIgnoreCase(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

Expected<std::string> OpenTargetFromURL(std::string_view url) {
  if (url.empty()) return Fail("empty open target");
  for (char c : url) {
    // Where char is signed, the cast keeps UTF-8 bytes from 0x80 up from reading as negative and
    // so as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail("open target holds control characters");
  }
  if (url.front() == '-') return Fail("invalid open target: " + std::string(url));
  if (url.front() == '/') return std::string(url);
  size_t scheme = schemeLength(url);
  if (scheme == 0) return Fail("open target is not a URL: " + std::string(url));
  if (equalsIgnoreCase(url.substr(0, scheme), "file")) {
    std::string_view rest = url.substr(scheme + 1);
    if (!rest.starts_with("//") || rest.size() < 3 || rest[2] != '/') {
      return Fail("file URL names no absolute path: " + std::string(url));
    }
    return std::string(rest.substr(2));
  }
  return std::string(url);
}

std::optional<OrderedJson> DispatchShellOp(ShellContext& ctx, std::string_view op, const Json& rawArgs) {
  static const Json kNoArgs = Json::array();
  // Null stands for an empty list. Both branches are const lvalues, so the reference binds without
  // copying the arguments.
  const Json& args = rawArgs.is_null() ? kNoArgs : rawArgs;
  if (!args.is_array()) return errorEnvelope(fmt::format("{}: arguments must be a list", op));
  auto want = [&](size_t n) -> std::optional<OrderedJson> {
    if (args.size() != n) return errorEnvelope(argCountError(op, n, args.size()));
    return std::nullopt;
  };
  // Reads the sole string argument into `out`; a returned value is the error envelope to pass on.
  // The count is checked first, since args[0] needs an element.
  auto stringArg = [&](std::string& out) -> std::optional<OrderedJson> {
    if (auto bad = want(1)) return bad;
    if (!args[0].is_string()) return errorEnvelope(fmt::format("{}: argument 1 must be a string", op));
    out = args[0].get<std::string>();
    // Paths and URLs would end at the NUL further down, after being checked whole.
    if (out.find('\0') != std::string::npos) {
      return errorEnvelope(fmt::format("{}: argument 1 holds a NUL character", op));
    }
    return std::nullopt;
  };

  if (op == "WindowSetSize") {
    if (auto bad = want(2)) return bad;
    for (const Json& v : args) {
      // The type test refuses 1.5 and "600" before the number is read, and the range is checked in
      // 64 bits before the values are narrowed to int below.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || v.get<std::int64_t>() > kMaxWindowSide) {
        return errorEnvelope(
            fmt::format("{}: width and height must be whole numbers from 1 to {}", op, kMaxWindowSide));
      }
    }
    ctx.WindowSetSize(args[0].get<int>(), args[1].get<int>());
    return okEnvelope();
  }
  if (op == "WindowShow" || op == "WindowHide" || op == "WindowStartDrag" || op == "Quit" || op == "WindowGetState" ||
      op == "ShellLog" || op == "Platform") {
    // One count check covers the whole group. Operations without an answer of their own fall
    // through to the null result at the end.
    if (auto bad = want(0)) return bad;
    if (op == "WindowShow") ctx.WindowShow();
    if (op == "WindowHide") ctx.WindowHide();
    if (op == "WindowStartDrag") ctx.WindowStartDrag();
    if (op == "Quit") ctx.Quit();
    if (op == "ShellLog") return okEnvelope(ctx.ShellLog());
    if (op == "Platform") return okEnvelope(std::string(OSName()));
    if (op == "WindowGetState") {
      WindowState s = ctx.WindowGetState();
      return okEnvelope(
          {{"visible", s.visible}, {"width", s.width}, {"height", s.height}, {"alwaysOnTop", s.alwaysOnTop}});
    }
    return okEnvelope();
  }
  if (op == "WindowSetAlwaysOnTop") {
    if (auto bad = want(1)) return bad;
    if (!args[0].is_boolean()) return errorEnvelope(fmt::format("{}: argument 1 must be true or false", op));
    ctx.WindowSetAlwaysOnTop(args[0].get<bool>());
    return okEnvelope();
  }
  if (op == "BrowserOpenURL") {
    std::string url;
    if (auto bad = stringArg(url)) return bad;
    return statusEnvelope(ctx.BrowserOpenURL(url));
  }
  if (op == "ClipboardSetText") {
    std::string text;
    if (auto bad = stringArg(text)) return bad;
    return statusEnvelope(ctx.ClipboardSetText(text));
  }
  // Not an error envelope, so the caller can tell an unknown name from a failed operation;
  // RunBridgeMessage words its own error for it.
  return std::nullopt;
}

Expected<Json> ParseBridgeMessage(std::string_view text) {
  // Checked before parsing, so an oversized message costs no parse; a text of exactly the limit
  // still passes.
  if (text.size() > kMaxBridgeMessageBytes) {
    return Fail(fmt::format("bridge message larger than {} bytes", kMaxBridgeMessageBytes));
  }
  return ParseJson(text);
}

OrderedJson RunBridgeMessage(ShellHost& host, ShellContext& ctx, const Json& message) {
  if (!message.is_object()) return errorEnvelope("invalid bridge message");
  auto kind = message.find("kind");
  const bool call = kind != message.end() && *kind == "call";
  const bool shellOp = kind != message.end() && *kind == "shell";
  if (!call && !shellOp) return errorEnvelope("invalid bridge message: unknown kind");
  // Picks the member that holds the name and also words the errors below: "no method" or "unknown
  // op: Explode".
  const char* key = call ? "method" : "op";
  auto name = message.find(key);
  if (name == message.end() || !name->is_string()) {
    return errorEnvelope(fmt::format("invalid bridge message: no {}", key));
  }
  // By reference all the way to the method: a copy of outside JSON is recursive.
  static const Json kNoArgs = Json::array();
  auto given = message.find("args");
  const Json& args = given == message.end() || given->is_null() ? kNoArgs : *given;
  if (!args.is_array()) return errorEnvelope("invalid bridge message: \"args\" must be a list");
  const std::string& text = name->get_ref<const std::string&>();
  std::optional<OrderedJson> reply = call ? host.Call(text, args) : DispatchShellOp(ctx, text, args);
  if (!reply) return errorEnvelope(fmt::format("unknown {}: {}", key, text));
  return std::move(*reply);
}

void ShellOpLog::RecordClipboardText(std::string_view text) {
  Record("ClipboardSetText", OrderedJson::array({text.size()}));
}

void ShellOpLog::Record(std::string_view op, OrderedJson args) {
  OrderedJson entry{{"op", op}, {"args", std::move(args)}};
  MutexLock lock(mu_);
  // Added first, then trimmed from the front: with capacity 3 a fourth entry pushes out the
  // oldest.
  entries_.push_back(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_front();
}

OrderedJson ShellOpLog::Snapshot() const {
  MutexLock lock(mu_);
  OrderedJson out = OrderedJson::array();
  for (const OrderedJson& e : entries_) out.push_back(e);
  return out;
}

}  // namespace quorvane::platform
