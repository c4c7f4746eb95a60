#pragma once
// The pieces of the browser sign-in that are pure text: the state value carried
// through the browser, the sign-in page URL, and the two pages the loopback
// callback answers with.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/utf8.h"

namespace quorvane::account {

// What the state value carries: the session id and the callback URL ("cb",
// omitted when empty).
struct AuthStatePayload {
  std::string sid;
  std::string cb;
};

// {"sid":…,"cb":…} as base64url without padding.
std::string encodeAuthStatePayload(std::string_view sessionID, std::string_view callbackURL);
// Fails on empty text ("empty state payload"), bad base64url or a JSON value that
// is not such an object.
Expected<AuthStatePayload> decodeAuthStatePayload(std::string_view text);

// origin + "/api/quorvane/auth?" + the form-encoded keys "redirect_uri" and
// "state" (each only when non-empty, in sorted order).
std::string buildAuthURL(std::string_view origin, std::string_view callbackURL, std::string_view state);

// Form encoding of one value: unreserved characters stay, space becomes "+",
// everything else %XX.
std::string queryEscape(std::string_view value);

// The value of the first `key` in a raw query ("a=1&b=x+y"), form-decoded ("+" is
// a space); empty when absent. Pairs with a broken %-escape are skipped.
std::string formValue(std::string_view rawQuery, std::string_view key);

// "&", "<", ">", '"' and "'" as entities, in one pass.
std::string templateEscapeText(std::string_view text);

// The page after a good callback; `origin` serves the brand icon.
std::string authCallbackSuccessPage(std::string_view origin);
// The page after a rejected callback, showing `message` (escaped; a blank one
// gets a general text).
std::string authCallbackErrorPage(std::string_view origin, std::string_view message);

// The trimmed name if non-empty, else the trimmed e-mail.
std::string fallbackDisplayName(std::string_view name, std::string_view email);

}  // namespace quorvane::account
