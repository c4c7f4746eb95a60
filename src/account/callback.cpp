/*
 * Turns sign-in data into text and back. A session id and a callback URL are packed into a state
 * value for the sign-in URL; when the browser returns, formValue pulls that state out of the raw
 * query and decodeAuthStatePayload unpacks it. The functions share no mutable state, so they can
 * be called in any order. Both result pages fill one HTML template in which the origin and the
 * error message are escaped, while the fixed texts go in as they are and must already be valid
 * markup.
 */
#include "account/callback.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/json.h"
#include "common/random.h"

namespace quorvane::account {

std::string fallbackDisplayName(std::string_view name, std::string_view email) {
  std::string_view n = TrimASCIISpace(name);
  return std::string(n.empty() ? TrimASCIISpace(email) : n);
}

std::string encodeAuthStatePayload(std::string_view sessionID, std::string_view callbackURL) {
  // The ordered type keeps "sid" ahead of "cb" in the output, so the same inputs give the same
  // state text.
  OrderedJson payload = {{"sid", sessionID}};
  if (!callbackURL.empty()) payload["cb"] = callbackURL;
  return Base64URLEncode(DumpCompact(payload));
}

Expected<AuthStatePayload> decodeAuthStatePayload(std::string_view text) {
  if (text.empty()) return Fail("empty state payload");
  Expected<std::string> raw = Base64Decode(text);
  if (!raw) return Fail(raw.error());
  Expected<Json> json = ParseJson(*raw);
  if (!json) return Fail(json.error());
  // Text such as [1,2] parses as valid JSON, so the parse check alone would let it reach the key
  // lookup below.
  if (!json->is_object()) return Fail("state payload is not a JSON object");
  AuthStatePayload out;
  // Each key is paired with the field it fills, so both get the same checks. A missing or null key
  // leaves its field empty and is no error, so callers must test for an empty sid themselves. A
  // value of another type, as in {"sid":5}, fails the whole payload.
  for (auto [key, field] : {std::pair{"sid", &out.sid}, std::pair{"cb", &out.cb}}) {
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) continue;
    if (!it->is_string()) return Fail(fmt::format("state payload: \"{}\" is not a string", key));
    *field = it->get<std::string>();
  }
  return out;
}

std::string queryEscape(std::string_view value) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so each one formats as two hex digits: é
  // in UTF-8 is C3 A9 and becomes %C3%A9.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which lets formDecode test both
// digits before it combines them.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// No value means a malformed escape, which is not the same as an empty string: formValue skips the
// first and returns the second.
std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else if (i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      // The length test above runs before the digits are read, so a cut-off "%4" at the end is
      // rejected without reading past it. For "%2F" the sum is 2 * 16 + 15 = 47, the code of "/".
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string formValue(std::string_view rawQuery, std::string_view key) {
  for (size_t start = 0; start <= rawQuery.size();) {
    // The last pair has no "&" after it, so npos is clamped to the length. In "a=1&b=x+y", 9
    // characters long, the pairs end at 3 and 9; start then becomes 10, which ends the loop.
    size_t end = std::min(rawQuery.find('&', start), rawQuery.size());
    std::string_view pair = rawQuery.substr(start, end - start);
    start = end + 1;
    size_t eq = pair.find('=');
    // Splitting is done on the raw text and decoding after it, so an escaped %26 or %3D stays
    // inside its part. Names are decoded too: "tok%65n" matches "token".
    std::optional<std::string> name = formDecode(pair.substr(0, eq));
    if (!name || *name != key) continue;
    // A pair without "=" counts as an empty value and ends the search. A broken value does not:
    // "token=%zz&token=y" gives "y".
    std::optional<std::string> value = formDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (value) return *value;
  }
  return {};
}

std::string buildAuthURL(std::string_view origin, std::string_view callbackURL, std::string_view state) {
  std::string query;
  // The separator depends on what is already written, so a left-out redirect_uri leaves no stray
  // "&". Keys are not escaped and must be plain.
  auto add = [&](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    if (!query.empty()) query += '&';
    query += fmt::format("{}={}", key, queryEscape(value));
  };
  add("redirect_uri", callbackURL);
  add("state", state);
  return fmt::format("{}/api/quorvane/auth?{}", origin, query);
}

std::string templateEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Output is not scanned again, so the "&" of an added entity stays intact. Text escaped twice
  // does change: "&lt;" becomes "&amp;lt;" and the reader sees the entity.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// renderPage inserts these fields unescaped, so whoever fills them must escape outside text first.
// The views own nothing; body is a string because the error page builds it at run time.
struct PageText {
  std::string_view title;
  std::string_view tag;
  std::string_view iconClass;
  std::string_view icon;  // inline SVG
  std::string_view heading;
  std::string body;  // markup
  std::string_view muted;
};

// Passed to the formatter as an argument, because CSS braces inside the format string would be
// read as replacement fields. The iconClass values "ok" and "warn" must match the .icon rules
// here.
constexpr std::string_view kStyle = R"css(
*{box-sizing:border-box;margin:0;padding:0}
html,body{height:100%}
body{font-family:"Segoe UI",system-ui,-apple-system,sans-serif;color:#e8eaf2;background:#0b0d13;
 display:flex;align-items:center;justify-content:center;overflow:hidden;position:relative;
 background-image:linear-gradient(rgba(255,255,255,.035) 1px,transparent 1px),
  linear-gradient(90deg,rgba(255,255,255,.035) 1px,transparent 1px);background-size:44px 44px}
.blob{position:fixed;width:520px;height:520px;border-radius:50%;filter:blur(90px);opacity:.35;z-index:0}
.blob.one{background:#6d5efc;top:-160px;left:-140px}
.blob.two{background:#13b5a4;bottom:-180px;right:-120px}
.card{position:relative;z-index:1;width:min(440px,92vw);background:rgba(20,23,33,.86);
 border:1px solid rgba(255,255,255,.08);border-radius:20px;padding:28px 30px 22px;
 box-shadow:0 24px 70px rgba(0,0,0,.45);text-align:center}
header{display:flex;align-items:center;gap:10px;margin-bottom:26px;text-align:left}
header img{width:30px;height:30px;border-radius:8px}
header .name{font-weight:600;font-size:15px;flex:1}
header .tag{font-size:12px;padding:3px 10px;border-radius:999px;background:rgba(255,255,255,.08);color:#b9bfd3}
.icon{width:64px;height:64px;margin:0 auto 18px;border-radius:50%;display:flex;align-items:center;justify-content:center}
.icon svg{width:30px;height:30px}
.icon.ok{background:rgba(52,211,153,.14);border:2px solid rgba(52,211,153,.55);color:#34d399}
.icon.warn{background:rgba(251,191,36,.12);border:2px solid rgba(251,191,36,.6);color:#fbbf24}
h1{font-size:22px;margin-bottom:10px}
p{font-size:14px;line-height:1.55;color:#c3c8d8}
.hint{margin:18px 0 6px;font-size:13px;color:#c3c8d8}
kbd{display:inline-block;padding:2px 8px;border-radius:6px;border:1px solid rgba(255,255,255,.18);
 background:rgba(255,255,255,.06);font-family:inherit;font-size:12px}
.muted{margin-top:16px;font-size:12.5px;color:#8a90a6}
footer{margin-top:24px;padding-top:14px;border-top:1px solid rgba(255,255,255,.07);display:flex;
 justify-content:space-between;font-size:12px;color:#8a90a6}
)css";

constexpr std::string_view kCheckIcon =
    R"svg(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>)svg";
constexpr std::string_view kWarnIcon =
    R"svg(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"><path d="M12 7v6"/><path d="M12 17h.01"/></svg>)svg";

// The origin is escaped because it lands inside the quoted src attribute, which a bare quote would
// end.
std::string renderPage(std::string_view origin, const PageText& t) {
  return fmt::format(
      R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>{style}</style>
</head>
<body>
<div class="blob one"></div><div class="blob two"></div>
<main class="card">
<header><img src="{icon_url}" alt=""><span class="name">Quorvane</span><span class="tag">{tag}</span></header>
<div class="icon {icon_class}">{icon}</div>
<h1>{heading}</h1>
{body}
<p class="muted">{muted}</p>
<footer><span>Tallowmere</span><span>Secure device authorization</span></footer>
</main>
</body>
</html>
)html",
      fmt::arg("title", t.title), fmt::arg("style", kStyle),
      fmt::arg("icon_url", templateEscapeText(std::string(origin) + "/brand/icon-192.png")), fmt::arg("tag", t.tag),
      fmt::arg("icon_class", t.iconClass), fmt::arg("icon", t.icon), fmt::arg("heading", t.heading),
      fmt::arg("body", t.body), fmt::arg("muted", t.muted));
}

}  // namespace

std::string authCallbackSuccessPage(std::string_view origin) {
  return renderPage(origin, {.title = "Quorvane Connected",
                             .tag = "Connected",
                             .iconClass = "ok",
                             .icon = kCheckIcon,
                             .heading = "You&#39;re all set",
                             .body = "<p>Quorvane is linked to your Tallowmere account. Your preferences are syncing "
                                     "now.</p>\n<p class=\"hint\"><kbd>Ctrl</kbd> + <kbd>Space</kbd> to open "
                                     "Quorvane anytime</p>",
                             .muted = "It&#39;s safe to close this window &mdash; everything stays in sync in the "
                                      "background."});
}

std::string authCallbackErrorPage(std::string_view origin, std::string_view message) {
  std::string_view text = TrimASCIISpace(message);
  // The fallback is plain text and takes the same escaping path as a message, so its apostrophe is
  // written bare, unlike the one in the heading.
  if (text.empty()) text = "We couldn't complete the sign-in. Please return to Quorvane and try again.";
  return renderPage(origin, {.title = "Quorvane Sign-in",
                             .tag = "Sign-in",
                             .iconClass = "warn",
                             .icon = kWarnIcon,
                             .heading = "Let&#39;s try that again",
                             .body = "<p>" + templateEscapeText(text) + "</p>",
                             .muted = "Return to the Quorvane app and restart sign-in &mdash; it&#39;ll reopen your "
                                      "browser automatically."});
}

}  // namespace quorvane::account
