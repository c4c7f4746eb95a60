#pragma once
// One browser sign-in in progress: a one-shot HTTP server on 127.0.0.1, on a port
// the system picks, serving only "/auth/callback" until it is closed.
//
// Only connections from the user's own processes are served (the others are
// closed unread). The callback must be a GET with the session's state and a token. Anything else
// is answered with an error page and leaves the session open, so a later correct
// callback still succeeds. Every answer carries "Cache-Control: no-store" and
// "Referrer-Policy: no-referrer", so neither the page nor the URL with the token
// is kept or passed on by the browser.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "account/clock.h"
#include "common/error.h"

namespace quorvane::platform {
class GuardedServer;
}

namespace quorvane::account {

class LoginSession {
 public:
  // Runs on the server's thread once, for the first accepted callback, after the
  // success page was prepared; `token` is trimmed and non-empty.
  using OnToken = std::function<void(LoginSession& session, std::string token)>;

  struct Params {
    std::string sessionID;  // the state the callback must carry
    std::string origin;     // the service origin: sign-in page and brand icon
    Clock::TimePoint createdAt;
    Clock::TimePoint expires;
  };

  // Listens on 127.0.0.1:0 and serves until Close.
  static Expected<std::shared_ptr<LoginSession>> Open(Params params, OnToken onToken);
  ~LoginSession();
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;

  const std::string& state() const { return params_.sessionID; }
  Clock::TimePoint createdAt() const { return params_.createdAt; }
  Clock::TimePoint expires() const { return params_.expires; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/auth/callback"
  const std::string& callbackURL() const { return callbackURL_; }
  // The sign-in page with this session's callback URL and state.
  const std::string& browserURL() const { return browserURL_; }

  // Raised by the first accepted callback or by closing.
  const OneShot& done() const { return done_; }
  // True on the first call only.
  bool markComplete() { return done_.Raise(); }

  // Raises `done`, stops the server and frees the port. Blocks until the server's
  // threads have ended, so never call it on the server's own thread.
  void Close();

 private:
  LoginSession(Params params, OnToken onToken);
  void installRoutes();

  const Params params_;
  const OnToken onToken_;
  OneShot done_;
  std::unique_ptr<platform::GuardedServer> server_;
  int port_ = 0;
  std::string callbackURL_;
  std::string browserURL_;
  std::thread serving_;
  std::atomic<bool> servingEnded_ = false;
  std::atomic<bool> refusedPeer_ = false;  // logged once
  std::once_flag closeOnce_;
};

}  // namespace quorvane::account
