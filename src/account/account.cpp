/*
 * Keeps the user signed in: a token from disk or from the browser callback is checked with the
 * account service, and the outcome becomes a stored token and a published status. Start-up,
 * refresh and callback share validateTokenWithRetry and sort its result alike: success saves the
 * token, ErrUnauthorized erases it, and other failures leave the stored one as it was. The token
 * is set before the final status is published, because publishing reads it to fill HasToken.
 * Start-up and callback validation run on detached threads that own a reference to the Account,
 * while RefreshAuth blocks its caller.
 */
#include "account/account.h"

#include <system_error>
#include <thread>

#include "account/callback.h"
#include "account/login_session.h"
#include "common/log.h"
#include "common/random.h"

namespace quorvane::account {

using namespace std::chrono_literals;

namespace {

// Counted from the session's creation; until then BeginLogin reopens the same session instead of
// starting another.
constexpr auto kLoginLifetime = 300s;
constexpr auto kRequestTimeout = 6s;
constexpr size_t kLoggedBodyBytes = 4096;
constexpr int kValidationAttempts = 3;
// Indexed by attempt - 1: a failed attempt 1 waits 500 ms, a failed attempt 2 waits 1000 ms, and
// attempt 3 has no pause. A higher kValidationAttempts needs more entries here, or the index runs
// past the end.
constexpr std::chrono::milliseconds kRetryPause[] = {500ms, 1000ms};

// Background work that nobody waits for; the task keeps what it needs alive.
template <class F>
void runDetached(F&& task) {
  try {
    // The thread constructor throws when the system cannot start a thread. The task is then
    // dropped and logged, so callers, ~Account among them, see no exception.
    std::thread(std::forward<F>(task)).detach();
  } catch (const std::system_error& e) {
    log::Printf("Auth: cannot start a background task: {}", e.what());
  }
}

// A service that echoes the token back in an error must not get it into a log
// line or an error text.
std::string redacted(std::string text, std::string_view token) {
  constexpr std::string_view kMask = "[token]";
  // An empty pattern matches at every position, so the loop below would insert masks without end.
  if (token.empty()) return text;
  // The search resumes behind the inserted mask, so a token that occurs inside "[token]" itself is
  // not found again. With token "abc", "abc-abc" becomes "[token]-[token]".
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + kMask.size())) {
    text.replace(at, token.size(), kMask);
  }
  return text;
}

// The defaults stand for absent or null fields, so a reply without "success" counts as a refusal.
struct ValidationReply {
  bool success = false;
  std::string error;
  std::string email;
  std::string username;
};

// Missing and null fields are tolerated, but a wrong type rejects the whole reply:
// {"success":true,"user":null} decodes with empty names, while {"success":"yes"} fails.
Expected<ValidationReply> decodeValidationReply(std::string_view body) {
  Expected<Json> json = ParseJson(body);
  if (!json) return Fail(json.error());
  if (!json->is_object()) return Fail("validation reply is not a JSON object");
  ValidationReply r;
  auto text = [](const Json& obj, const char* key, std::string& out) -> Status {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return Fail(fmt::format("validation reply: \"{}\" is not a string", key));
    out = it->get<std::string>();
    return {};
  };
  if (auto it = json->find("success"); it != json->end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("validation reply: \"success\" is not a boolean");
    r.success = it->get<bool>();
  }
  if (Status st = text(*json, "error", r.error); !st) return Fail(st.error());
  if (auto user = json->find("user"); user != json->end() && !user->is_null()) {
    if (!user->is_object()) return Fail("validation reply: \"user\" is not an object");
    if (Status st = text(*user, "email", r.email); !st) return Fail(st.error());
    if (Status st = text(*user, "username", r.username); !st) return Fail(st.error());
  }
  return r;
}

std::string tokenBody(std::string_view token) { return DumpCompact(Json{{"token", token}}); }

const std::vector<http::Header> kJSONHeaders = {{"Content-Type", "application/json"}};

}  // namespace

void to_json(OrderedJson& j, const AuthStatus& s) {
  j = OrderedJson{{"authenticated", s.Authenticated},
                  {"username", s.Username},
                  {"email", s.Email},
                  {"pending", s.Pending},
                  {"hasToken", s.HasToken}};
  if (!s.Message.empty()) j["message"] = s.Message;
  j["lastChecked"] = s.LastChecked;
}

void to_json(OrderedJson& j, const LoginBeginResponse& r) {
  j = OrderedJson{{"status", r.Status}};
  if (!r.BrowserURL.empty()) j["browserUrl"] = r.BrowserURL;
  if (!r.Message.empty()) j["message"] = r.Message;
  if (r.AlreadyAuthenticated) j["alreadyAuthenticated"] = true;
}

// The constructor is private, which rules out make_shared. Shared ownership is required because
// background tasks call shared_from_this.
std::shared_ptr<Account> Account::Create(AccountOptions options) {
  return std::shared_ptr<Account>(new Account(std::move(options)));
}

// These four members are const, so detached tasks read them without a lock.
Account::Account(AccountOptions options)
    : serviceURL_(std::move(options.serviceURL)),
      http_(options.httpClient ? std::move(options.httpClient)
                               : std::make_shared<const http::Client>(http::ClientOptions{.timeout = kRequestTimeout})),
      clock_(options.clock ? std::move(options.clock) : SystemClock()),
      store_(options.tokenStore ? std::move(options.tokenStore) : std::make_shared<const TokenStore>()) {}

Account::~Account() {
  MutexLock lock(loginSessionMux_);
  // Null closes whichever session is open. This runs when the last reference is gone, so the close
  // must not depend on shared_from_this.
  closeLoginSessionLocked(nullptr);
}

void Account::Attach(AccountHooks hooks) {
  MutexLock lock(hooksMu_);
  hooks_ = std::move(hooks);
  attached_ = true;
}

void Account::Detach() {
  // The exclusive lock is granted only once the shared holders that run a hook have released it,
  // which is how Detach waits for them.
  MutexLock lock(hooksMu_);
  hooks_ = {};
  attached_ = false;
}

std::int64_t Account::now() const { return UnixSeconds(clock_->Now()); }

std::string Account::CurrentAuthToken() const {
  SharedLock lock(authTokenMux_);
  return authToken_;
}

AuthStatus Account::GetAuthStatus() const {
  SharedLock lock(authStatusMux_);
  return authStatus_;
}

void Account::publishAuthStatus(AuthStatus status) {
  // Both corrections only add: a time when none was given, and HasToken when a token is held.
  // Whoever signs out must therefore clear the token first, or the status goes out with HasToken
  // true.
  if (status.LastChecked == 0 && !status.Pending) status.LastChecked = now();
  if (!status.HasToken && !CurrentAuthToken().empty()) status.HasToken = true;
  MutexLock order(publishMu_);
  {
    MutexLock lock(authStatusMux_);
    authStatus_ = status;
  }
  // The status lock is already released, so a hook may call GetAuthStatus. publishMu_ is still
  // held, so a hook must not publish; without that lock, one thread could store last while another
  // emits last, leaving the shell with a stale status.
  SharedLock hooks(hooksMu_);
  if (attached_ && hooks_.onStatus) hooks_.onStatus(status);
}

// Memory changes first and the disk after the lock is released, so readers never wait for the
// file. A blank token with `persist` erases the stored one. A disk failure is only logged, and the
// session goes on with the token in memory.
void Account::setAuthToken(std::string_view token, bool persist) {
  std::string t(TrimASCIISpace(token));
  {
    MutexLock lock(authTokenMux_);
    authToken_ = t;
  }
  if (!persist) return;
  if (!t.empty()) {
    if (Status st = store_->saveAuthToken(t); !st) log::Printf("Auth: failed to persist token: {}", st.error());
  } else if (Status st = store_->clearAuthToken(); !st) {
    log::Printf("Auth: failed to clear token cache: {}", st.error());
  }
}

// ---- validation ----

Account::Validation Account::validateToken(std::string_view token) {
  // Callers tell three outcomes apart: no error means accepted, ErrUnauthorized means a blank
  // token or a 401, and another error covers the rest, including a well-formed reply whose success
  // is false.
  std::string t(TrimASCIISpace(token));
  if (t.empty()) return {AuthStatus{}, ErrUnauthorized};
  Expected<http::Response> res = http_->Post(serviceURL_ + "/api/quorvane/validate", kJSONHeaders, tokenBody(t));
  if (!res) return {AuthStatus{.HasToken = true}, res.error()};
  if (res->status == 401) {
    return {AuthStatus{.Message = "Session expired. Please sign in again.", .LastChecked = now()}, ErrUnauthorized};
  }
  if (res->status < 400) {
    Expected<ValidationReply> reply = decodeValidationReply(res->body);
    if (!reply) {
      Error err(redacted(reply.error().Text(), t));
      log::Printf("Auth: validate token decode error: {}", err);
      return {AuthStatus{.HasToken = true, .Message = "We couldn't parse the Tallowmere response."}, err};
    }
    if (reply->success) {
      std::string email(TrimASCIISpace(reply->email));
      return {AuthStatus{.Authenticated = true,
                         .Username = fallbackDisplayName(reply->username, email),
                         .Email = email,
                         .HasToken = true,
                         .LastChecked = now()},
              std::nullopt};
    }
    std::string message = redacted(reply->error.empty() ? "Authentication failed." : reply->error, t);
    log::Printf("Auth: validate token API responded with failure: {}", message);
    return {AuthStatus{.HasToken = true, .Message = message, .LastChecked = now()}, Error("auth validate: " + message)};
  }
  // Masked before it is cut, so no piece of the token survives at the cut.
  std::string body = redacted(res->body, t).substr(0, kLoggedBodyBytes);
  body = std::string(TrimASCIISpace(body));
  log::Printf("Auth: validate token failed with status {}, body: {}", res->status, body);
  return {AuthStatus{.HasToken = true, .Message = "Tallowmere returned an unexpected response."},
          Error(fmt::format("auth validate: status {}: {}", res->status, body))};
}

// Stops early on success or ErrUnauthorized; other failures are tried again. It blocks the calling
// thread: with the default client, three time-outs take about 3 x 6 + 0.5 + 1 = 19.5 seconds, so
// call it with no lock held.
Account::Validation Account::validateTokenWithRetry(std::string_view token) {
  Validation v;
  for (int attempt = 1; attempt <= kValidationAttempts; ++attempt) {
    v = validateToken(token);
    if (!v.error || v.error->Is(ErrUnauthorized)) return v;
    log::Printf("Auth: validation attempt {} failed: {}", attempt, *v.error);
    if (attempt < kValidationAttempts) clock_->SleepFor(kRetryPause[attempt - 1]);
  }
  return v;
}

// ---- start-up, refresh, sign-out ----

void Account::loadStoredAuth() {
  Expected<std::string> stored = store_->loadAuthToken();
  // A missing token is the ordinary signed-out start and is not logged. Other load errors are, and
  // they also end signed out.
  if (!stored && !stored.error().Is(ErrTokenNotFound)) {
    log::Printf("Auth: failed to load cached token: {}", stored.error());
  }
  if (!stored || stored->empty()) {
    publishAuthStatus(AuthStatus{});
    return;
  }
  std::string token = *stored;
  // Not persisted, since it was just read from disk. CurrentAuthToken returns it from here on,
  // before validation has finished.
  setAuthToken(token, false);
  // Published before the task starts, so this pending status cannot overwrite the task's result.
  publishAuthStatus(AuthStatus{.Pending = true, .HasToken = true, .Message = "Restoring your Tallowmere session..."});
  runDetached([self = shared_from_this(), token] {
    Validation v = self->validateTokenWithRetry(token);
    if (!v.error) {
      self->setAuthToken(token, true);
      if (v.status.Message.empty()) v.status.Message = "Signed in.";
      self->publishAuthStatus(v.status);
    } else if (v.error->Is(ErrUnauthorized)) {
      self->setAuthToken("", true);
      AuthStatus st = v.status;
      st.Authenticated = st.Pending = st.HasToken = false;
      if (st.Message.empty()) st.Message = "Session expired. Please sign in again.";
      self->publishAuthStatus(st);
    } else {
      log::Printf("Auth: validation failed on startup: {}", *v.error);
      // The token stays in memory and on disk, so a later RefreshAuth can validate it.
      self->publishAuthStatus(AuthStatus{.HasToken = true, .Message = "Offline-will retry when you're back online."});
    }
  });
}

Expected<AuthStatus> Account::RefreshAuth() {
  std::string token(TrimASCIISpace(CurrentAuthToken()));
  if (token.empty()) {
    AuthStatus st{.Message = "No session to refresh.", .LastChecked = now()};
    publishAuthStatus(st);
    return st;
  }
  // Taken before validation so that a passing failure does not sign the user out: if the service
  // times out, the old name, e-mail and Authenticated flag are published again with "Unable to
  // refresh session right now."
  AuthStatus before = GetAuthStatus();
  Validation v = validateTokenWithRetry(token);
  if (!v.error) {
    v.status.Pending = false;
    v.status.HasToken = true;
    setAuthToken(token, true);
    publishAuthStatus(v.status);
    return v.status;
  }
  if (v.error->Is(ErrUnauthorized)) {
    setAuthToken("", true);
    AuthStatus st = v.status;
    if (st.Message.empty()) st.Message = "Session expired. Please sign in again.";
    st.Authenticated = st.Pending = st.HasToken = false;
    publishAuthStatus(st);
    return Fail(*v.error);
  }
  std::string message(TrimASCIISpace(v.status.Message));
  publishAuthStatus(AuthStatus{.Authenticated = before.Authenticated,
                               .Username = before.Username,
                               .Email = before.Email,
                               .HasToken = true,
                               .Message = message.empty() ? "Unable to refresh session right now." : message,
                               .LastChecked = now()});
  return Fail(*v.error);
}

void Account::Logout() {
  // Copied first, because the next call empties the token that the revocation still needs.
  std::string token = CurrentAuthToken();
  setAuthToken("", true);
  publishAuthStatus(AuthStatus{.Message = "Signed out of Quorvane."});
  if (!token.empty()) runDetached([self = shared_from_this(), token] { self->revokeToken(token); });
}

// Best effort: the local sign-out is already done, so a failure here is only logged.
void Account::revokeToken(const std::string& token) {
  Expected<http::Response> res = http_->Post(serviceURL_ + "/api/quorvane/revoke", kJSONHeaders, tokenBody(token));
  if (!res) {
    log::Printf("Auth: revoke request failed: {}", redacted(res.error().Text(), token));
  } else if (res->status >= 300) {
    log::Printf("Auth: revoke request returned {}", res->status);
  }
}

// The qualifier selects the free function; the bare name would find this member instead.
UpdateStatus Account::GetUpdateStatus() const { return account::GetUpdateStatus(*http_, serviceURL_); }

// ---- browser sign-in ----

Expected<LoginBeginResponse> Account::BeginLogin() {
  AuthStatus status = GetAuthStatus();
  if (status.Authenticated) {
    return LoginBeginResponse{.Status = "already-authenticated",
                              .Message = "Signed in as " + fallbackDisplayName(status.Username, status.Email),
                              .AlreadyAuthenticated = true};
  }
  {
    // This lock ends with its block, because hooksMu_ comes last in the lock order and
    // loginSessionMux_ is taken next.
    SharedLock hooks(hooksMu_);
    if (!attached_) return Fail("application not ready");
  }

  // Held to the end, so of two simultaneous calls the second finds the first one's session and
  // answers "pending" rather than opening another.
  MutexLock lock(loginSessionMux_);
  if (loginSession_ && clock_->Now() < loginSession_->expires()) {
    openBrowserLater(loginSession_->browserURL());
    return LoginBeginResponse{.Status = "pending",
                              .BrowserURL = loginSession_->browserURL(),
                              .Message = "Re-opening your sign-in flow in the browser."};
  }
  if (loginSession_) closeLoginSessionLocked(loginSession_.get());

  Expected<std::string> sessionID = NewUUID();
  if (!sessionID) return Fail("auth: failed to start callback server", sessionID.error());
  Clock::TimePoint created = clock_->Now();
  // The Account owns the session and the session keeps this callback, so a strong reference would
  // form a cycle and neither would be freed.
  std::weak_ptr<Account> weak = weak_from_this();
  auto onToken = [weak](LoginSession& session, std::string token) {
    std::shared_ptr<Account> self = weak.lock();
    if (!self) return;
    // Validation gets its own thread, so the session's callback does not wait for the network.
    runDetached([self, token] { self->handleAuthCallback(token); });
    MutexLock lock(self->loginSessionMux_);
    // Naming the session makes this a no-op when a newer one has already taken its place.
    self->closeLoginSessionLocked(&session);
  };
  Expected<std::shared_ptr<LoginSession>> session = LoginSession::Open(
      {.sessionID = *sessionID, .origin = serviceURL_, .createdAt = created, .expires = created + kLoginLifetime},
      std::move(onToken));
  if (!session) return Fail(session.error());

  // Expiry watch: ends quietly if the session is done first, otherwise closes it. It owns the
  // session and the clock but holds the Account weakly, so waiting out five minutes does not keep
  // the Account alive.
  runDetached([weak, s = *session, clock = clock_] {
    if (clock->WaitUntil(s->expires(), s->done())) return;
    if (std::shared_ptr<Account> self = weak.lock()) {
      MutexLock lock(self->loginSessionMux_);
      self->closeLoginSessionLocked(s.get());
    }
  });
  loginSession_ = *session;

  publishAuthStatus(
      AuthStatus{.Pending = true, .HasToken = status.HasToken, .Message = "Waiting for Tallowmere sign-in..."});
  openBrowserLater(loginSession_->browserURL());
  return LoginBeginResponse{.Status = "launched",
                            .BrowserURL = loginSession_->browserURL(),
                            .Message = "Opening Tallowmere in your browser..."};
}

void Account::closeLoginSessionLocked(const LoginSession* session) {
  // A given session is closed only while it is still the current one, so a late expiry watch
  // cannot close its successor.
  if (!loginSession_ || (session != nullptr && session != loginSession_.get())) return;
  std::shared_ptr<LoginSession> closing = std::move(loginSession_);
  loginSession_.reset();
  closing->markComplete();
  // Closed on another thread, as the caller holds loginSessionMux_ and may be inside this
  // session's own token callback. Only the session is captured, which also suits the call from the
  // destructor.
  runDetached([closing] { closing->Close(); });
}

// Runs the hook on another thread, so callers may hold loginSessionMux_. Attachment is checked
// when the task runs; after a Detach in between, nothing opens.
void Account::openBrowserLater(std::string url) {
  runDetached([self = shared_from_this(), url = std::move(url)] {
    SharedLock hooks(self->hooksMu_);
    if (self->attached_ && self->hooks_.openBrowser) self->hooks_.openBrowser(url);
  });
}

void Account::handleAuthCallback(std::string_view token) {
  std::string t(TrimASCIISpace(token));
  if (t.empty()) {
    publishAuthStatus(AuthStatus{.Message = "No token received. Please retry sign-in."});
    return;
  }
  publishAuthStatus(AuthStatus{.Pending = true, .HasToken = true, .Message = "Linking your Tallowmere account..."});
  // The new token is not adopted until it validates; meanwhile CurrentAuthToken still returns the
  // earlier one.
  Validation v = validateTokenWithRetry(t);
  if (!v.error) {
    setAuthToken(t, true);
    if (v.status.Message.empty()) v.status.Message = "Signed in successfully.";
    publishAuthStatus(v.status);
    return;
  }
  if (v.error->Is(ErrUnauthorized)) {
    setAuthToken("", true);
    AuthStatus st = v.status;
    st.Authenticated = st.Pending = st.HasToken = false;
    if (st.Message.empty()) st.Message = "That sign-in link expired. Please try again.";
    publishAuthStatus(st);
    return;
  }
  log::Printf("Auth: callback validation failed: {}", *v.error);
  std::string message(TrimASCIISpace(v.status.Message));
  publishAuthStatus(AuthStatus{.HasToken = true, .Message = message.empty() ? v.error->Text() : message});
}

}  // namespace quorvane::account
