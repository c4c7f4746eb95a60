// The account service: the sign-in page, token validation and revocation.
//
// GET /api/quorvane/auth?redirect_uri=<loopback callback>&state=<state> signs the
// stand-in user in at once: it mints a token and redirects the browser to the
// callback with the state and the token. POST /api/quorvane/validate and
// /api/quorvane/revoke take {"token": …}. Minted tokens (and those added through
// the control) validate until revoked; anything else answers 401.
//
// GET/POST /standin/account shows and changes how each route behaves:
//   {"signin": "normal|fail|wrong-state|no-token",
//    "validate": "normal|unauthorized|fail|reject|garbage|echo",
//    "revoke": "normal|fail",
//    "user": {"id": 7, "email": "…", "username": "…"},
//    "tokens": ["token accepted from now on", …]}
// Every key is optional. Sign-in "fail" answers 503 without a redirect, and
// "wrong-state"/"no-token" spoil the redirect. Validation "fail" answers 500,
// "reject" {"success":false,…}, "garbage" a body that is not JSON, and "echo" a
// 400 quoting the token. The global faults of /standin/control apply first.

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include "common/random.h"
#include "standin.h"

namespace quorvane::standin {
namespace {

constexpr std::string_view kSignInModes[] = {"normal", "fail", "wrong-state", "no-token"};
constexpr std::string_view kValidateModes[] = {"normal", "unauthorized", "fail", "reject", "garbage", "echo"};
constexpr std::string_view kRevokeModes[] = {"normal", "fail"};

struct AccountArea {
  std::mutex mu;
  std::string signin = "normal";                                                      // guarded by mu
  std::string validate = "normal";                                                    // guarded by mu
  std::string revoke = "normal";                                                      // guarded by mu
  OrderedJson user = {{"id", 7}, {"email", "ada@example.com"}, {"username", "Ada"}};  // guarded by mu
  std::set<std::string> tokens;                                                       // valid tokens; guarded by mu
  size_t revoked = 0;                                                                 // guarded by mu

  OrderedJson stateLocked() const {
    return {{"signin", signin}, {"validate", validate},         {"revoke", revoke},
            {"user", user},     {"validTokens", tokens.size()}, {"revoked", revoked}};
  }
};

std::string escape(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The launcher's callback is always a loopback http URL on "/auth/callback".
bool isLoopbackCallback(std::string_view uri) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!uri.starts_with(host)) continue;
    std::string_view rest = uri.substr(host.size());
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    return digits > 0 && digits <= 5 && rest.substr(digits) == "/auth/callback";
  }
  return false;
}

// The token of a {"token": "…"} body, or empty.
std::string tokenOf(const httplib::Request& req) {
  Expected<Json> body = ParseJson(req.body);
  if (!body || !body->is_object()) return {};
  auto it = body->find("token");
  return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <size_t N>
bool setMode(const OrderedJson& body, const char* key, const std::string_view (&modes)[N], std::string& out,
             std::string& error) {
  auto it = body.find(key);
  if (it == body.end()) return true;
  if (it->is_string() && std::ranges::find(modes, it->get<std::string>()) != std::end(modes)) {
    out = it->get<std::string>();
    return true;
  }
  error = fmt::format("unknown {} mode", key);
  return false;
}

}  // namespace

void InstallAccountRoutes(httplib::Server& server, Standin& standin) {
  auto area = std::make_shared<AccountArea>();

  server.Get("/api/quorvane/auth", [&standin, area](const httplib::Request& req, httplib::Response& res) {
    standin.Record(req);
    if (standin.Fault(res)) return;
    std::string redirect = req.get_param_value("redirect_uri");
    std::string state = req.get_param_value("state");
    if (!isLoopbackCallback(redirect)) {
      res.status = 400;
      return res.set_content("invalid redirect_uri", "text/plain");
    }
    if (state.empty()) {
      res.status = 400;
      return res.set_content("missing state", "text/plain");
    }
    std::string mode;
    std::string token = "standin-" + HexEncode(SecureRandomBytes(16).value());
    {
      std::lock_guard lock(area->mu);
      mode = area->signin;
      if (mode == "normal") area->tokens.insert(token);
    }
    if (mode == "fail") {
      res.status = 503;
      return res.set_content("<!DOCTYPE html><title>Sign-in unavailable</title><p>Sign-in is unavailable.</p>",
                             "text/html; charset=utf-8");
    }
    std::string location = redirect + "?state=" + escape(mode == "wrong-state" ? "x" + state : state);
    if (mode != "no-token") location += "&token=" + escape(token);
    res.set_redirect(location, 302);
  });

  server.Post("/api/quorvane/validate", [&standin, area](const httplib::Request& req, httplib::Response& res) {
    standin.Record(req);
    if (standin.Fault(res)) return;
    std::string token = tokenOf(req);
    if (token.empty()) return ReplyJSON(res, 400, {{"success", false}, {"error", "token required"}});
    std::lock_guard lock(area->mu);
    const std::string& mode = area->validate;
    if (mode == "fail") {
      res.status = 500;
      return res.set_content("internal error", "text/plain");
    }
    if (mode == "reject") return ReplyJSON(res, 200, {{"success", false}, {"error", "account suspended"}});
    if (mode == "garbage") return res.set_content("<html>not json</html>", "text/html");
    // Careless services quote what they were sent; the client must not pass it on.
    if (mode == "echo") {
      res.status = 400;
      return res.set_content("bad token " + token, "text/plain");
    }
    if (mode == "unauthorized" || !area->tokens.contains(token)) {
      return ReplyJSON(res, 401, {{"success", false}, {"error", "invalid token"}});
    }
    ReplyJSON(res, 200, {{"success", true}, {"user", area->user}});
  });

  server.Post("/api/quorvane/revoke", [&standin, area](const httplib::Request& req, httplib::Response& res) {
    standin.Record(req);
    if (standin.Fault(res)) return;
    std::string token = tokenOf(req);
    if (token.empty()) return ReplyJSON(res, 400, {{"success", false}, {"error", "token required"}});
    std::lock_guard lock(area->mu);
    if (area->revoke == "fail") {
      res.status = 500;
      return res.set_content("internal error", "text/plain");
    }
    area->revoked += area->tokens.erase(token);
    ReplyJSON(res, 200, {{"success", true}});
  });

  server.Get("/standin/account", [area](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(area->mu);
    ReplyJSON(res, 200, area->stateLocked());
  });
  server.Post("/standin/account", [area](const httplib::Request& req, httplib::Response& res) {
    Expected<OrderedJson> body = ParseOrderedJson(req.body);
    if (!body || !body->is_object()) return ReplyJSON(res, 400, {{"error", "expected a JSON object"}});
    std::lock_guard lock(area->mu);
    AccountArea next;  // checked in full before anything changes
    next.signin = area->signin;
    next.validate = area->validate;
    next.revoke = area->revoke;
    std::string error;
    if (!setMode(*body, "signin", kSignInModes, next.signin, error) ||
        !setMode(*body, "validate", kValidateModes, next.validate, error) ||
        !setMode(*body, "revoke", kRevokeModes, next.revoke, error)) {
      return ReplyJSON(res, 400, {{"error", error}});
    }
    auto user = body->find("user");
    if (user != body->end() && !user->is_object()) return ReplyJSON(res, 400, {{"error", "user must be an object"}});
    auto tokens = body->find("tokens");
    if (tokens != body->end() &&
        (!tokens->is_array() || !std::ranges::all_of(*tokens, [](const OrderedJson& t) { return t.is_string(); }))) {
      return ReplyJSON(res, 400, {{"error", "tokens must be a list of strings"}});
    }
    area->signin = next.signin;
    area->validate = next.validate;
    area->revoke = next.revoke;
    if (user != body->end()) area->user = *user;
    if (tokens != body->end()) {
      for (const OrderedJson& t : *tokens) area->tokens.insert(t.get<std::string>());
    }
    ReplyJSON(res, 200, area->stateLocked());
  });
}

}  // namespace quorvane::standin
