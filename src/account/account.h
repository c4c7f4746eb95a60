#pragma once
// The launcher's link to the user's Tallowmere account: browser sign-in through a
// one-shot loopback callback, validation of the token against the account service,
// refresh and sign-out with revocation, the token kept protected on disk, and the
// update check. Every change of the sign-in status is handed to AccountHooks::onStatus
// (the application emits it as "auth-updated").
//
// Locks: loginSessionMux_ before authTokenMux_ and authStatusMux_; publishing takes
// the token lock for reading, releases it, then publishMu_ and the status lock;
// hooksMu_ is taken last and no other lock of the Account is taken while it is
// held (the hooks run under it, so they must not call back into Detach). No lock is held
// during a network request.
//
// Background work (validation, revocation, opening the browser, closing a
// session) runs on detached tasks that keep the Account alive until they end, so
// the owner never waits for them; after Detach no hook is called any more.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/clock.h"
#include "account/token_store.h"
#include "account/update.h"
#include "common/error.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/thread_annotations.h"

namespace quorvane::account {

// The account service did not accept the token (HTTP 401, or no token at all).
inline const Error ErrUnauthorized = Error::Sentinel("auth: unauthorized");

struct AuthStatus {
  bool Authenticated = false;
  std::string Username{};  // the account's user name, else its e-mail
  std::string Email{};
  bool Pending = false;  // a sign-in or validation is under way
  bool HasToken = false;
  std::string Message{};         // omitted when empty
  std::int64_t LastChecked = 0;  // Unix seconds; 0 while pending
};
void to_json(OrderedJson& j, const AuthStatus& s);

struct LoginBeginResponse {
  std::string Status;  // "launched", "pending" or "already-authenticated"
  std::string BrowserURL{};
  std::string Message{};
  bool AlreadyAuthenticated = false;
};
void to_json(OrderedJson& j, const LoginBeginResponse& r);

class LoginSession;

struct AccountOptions {
  std::string serviceURL = settings::ServiceURL();  // origin, no trailing "/"
  // Validation, revocation and the update check; null: a client of its own with
  // a 6-second total time-out.
  std::shared_ptr<const http::Client> httpClient{};
  std::shared_ptr<const Clock> clock{};            // null: the wall clock
  std::shared_ptr<const TokenStore> tokenStore{};  // null: auth_token.dat in the configuration folder
};

// What the account needs from the application's shell.
struct AccountHooks {
  std::function<void(const AuthStatus&)> onStatus{};          // emit "auth-updated"
  std::function<void(const std::string& url)> openBrowser{};  // open in the default browser
};

class Account : public std::enable_shared_from_this<Account> {
 public:
  // Starts signed out, with no hooks.
  static std::shared_ptr<Account> Create(AccountOptions options = {});
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // Connects the shell: from now on statuses are emitted and BeginLogin works.
  void Attach(AccountHooks hooks);
  // Disconnects it; returns once no hook is running, and none is called again.
  void Detach();

  // At start: restores the stored token and validates it in the background.
  void loadStoredAuth();

  // Bound methods.
  Expected<LoginBeginResponse> BeginLogin();
  AuthStatus GetAuthStatus() const;
  // Re-validates the current token; the resulting status is published either way,
  // and a failed validation is also returned as the error.
  Expected<AuthStatus> RefreshAuth();
  // Signs out at once; the token is revoked in the background.
  void Logout();
  UpdateStatus GetUpdateStatus() const;

  // The current token, empty when signed out (the AI gateway's token provider).
  std::string CurrentAuthToken() const;

 private:
  struct Validation {
    AuthStatus status;
    std::optional<Error> error;
  };

  explicit Account(AccountOptions options);

  void publishAuthStatus(AuthStatus status);
  void setAuthToken(std::string_view token, bool persist);
  Validation validateToken(std::string_view token);
  Validation validateTokenWithRetry(std::string_view token);
  void handleAuthCallback(std::string_view token);
  void revokeToken(const std::string& token);
  void closeLoginSessionLocked(const LoginSession* session) QV_REQUIRES(loginSessionMux_);
  void openBrowserLater(std::string url);
  std::int64_t now() const;

  const std::string serviceURL_;
  const std::shared_ptr<const http::Client> http_;
  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<const TokenStore> store_;

  SharedMutex hooksMu_;
  AccountHooks hooks_ QV_GUARDED_BY(hooksMu_);
  bool attached_ QV_GUARDED_BY(hooksMu_) = false;

  mutable SharedMutex authStatusMux_;
  AuthStatus authStatus_ QV_GUARDED_BY(authStatusMux_);
  Mutex publishMu_;   // keeps stores and emissions of statuses in one order

  mutable SharedMutex authTokenMux_;
  std::string authToken_ QV_GUARDED_BY(authTokenMux_);

  Mutex loginSessionMux_;
  std::shared_ptr<LoginSession> loginSession_ QV_GUARDED_BY(loginSessionMux_);
};

}  // namespace quorvane::account
