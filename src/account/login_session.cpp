#include "account/login_session.h"

#include <system_error>

#include <httplib.h>

#include "account/callback.h"
#include "common/constant_time.h"
#include "common/log.h"
#include "platform/guarded_server.h"
#include "platform/loopback_peer.h"

namespace quorvane::account {

LoginSession::LoginSession(Params params, OnToken onToken)
    : params_(std::move(params)),
      onToken_(std::move(onToken)),
      // One request per connection and short waits: a one-shot listener should not
      // be held open by an idle or slow client. A thread per connection, because a
      // browser may keep a speculative connection idle while the real request comes
      // on another, and slow connections must not queue the callback behind them.
      server_(std::make_unique<platform::GuardedServer>(platform::ServerLimits{
          .idleTimeout = std::chrono::seconds(1), .requestsBeforeToken = 1, .maxConnections = 16})) {}

LoginSession::~LoginSession() { Close(); }

Expected<std::shared_ptr<LoginSession>> LoginSession::Open(Params params, OnToken onToken) {
  std::shared_ptr<LoginSession> s(new LoginSession(std::move(params), std::move(onToken)));
  platform::GuardedServer& server = *s->server_;
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(64 * 1024);
  // The sign-in URL, with its state and this port, is on the command line of the
  // browser, which every local user can read: another user could answer first and
  // sign the launcher in to their own account. Only the user's own programs (the
  // browser among them) may reach the callback.
  server.SetPeerCheck([raw = s.get()](socket_t sock) {
    if (platform::PeerIsThisUser(sock)) return true;
    if (!raw->refusedPeer_.exchange(true)) log::Printf("Auth: refused a callback connection from another user");
    return false;
  });
  server.set_default_headers({{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
  s->installRoutes();

  s->port_ = server.bind_to_any_port("127.0.0.1");
  if (s->port_ <= 0) return Fail("auth: failed to start callback server", Error("cannot listen on 127.0.0.1"));
  s->callbackURL_ = fmt::format("http://127.0.0.1:{}/auth/callback", s->port_);
  s->browserURL_ =
      buildAuthURL(s->params_.origin, s->callbackURL_, encodeAuthStatePayload(s->params_.sessionID, s->callbackURL_));

  LoginSession* raw = s.get();
  try {
    raw->serving_ = std::thread([raw] {
      if (!raw->server_->listen_after_bind()) log::Printf("Auth: callback server error: stopped unexpectedly");
      raw->servingEnded_ = true;
    });
  } catch (const std::system_error& e) {
    return Fail("auth: failed to start callback server", Error(e.what()));
  }
  // A stop issued before the server runs would be lost, so Open returns only once
  // it serves.
  while (!server.is_running() && !raw->servingEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (raw->servingEnded_) return Fail("auth: failed to start callback server", Error("server did not start"));
  return s;
}

void LoginSession::installRoutes() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    auto errorPage = [&](std::string_view message) {
      res.status = 400;
      res.set_content(authCallbackErrorPage(params_.origin, message), "text/html; charset=utf-8");
    };
    if (req.method != "GET") {
      res.status = 405;
      res.set_content("method not allowed", "text/plain");
      return;
    }
    // Form decoding as browsers and services write queries ("+" is a space).
    size_t mark = req.target.find('?');
    std::string_view query =
        mark == std::string::npos ? std::string_view() : std::string_view(req.target).substr(mark + 1);
    std::string state(TrimASCIISpace(formValue(query, "state")));
    if (state.empty()) return errorPage("Missing state. Please restart sign-in from Quorvane.");
    std::string compared;
    if (Expected<AuthStatePayload> payload = decodeAuthStatePayload(state); payload) {
      compared = payload->sid;
    } else {
      log::Printf("Auth: failed to decode state payload: {}", payload.error());
      compared = state;
    }
    if (compared.empty()) return errorPage("State missing session. Please restart sign-in from Quorvane.");
    // The callback's token is the account token: its state is compared in constant time.
    if (!ConstantTimeEquals(compared, params_.sessionID)) {
      return errorPage("State mismatch. Please retry sign-in from Quorvane.");
    }
    std::string token(TrimASCIISpace(formValue(query, "token")));
    if (token.empty()) return errorPage("Missing token. Please retry sign-in from Quorvane.");
    // A second good callback (a reload, or one racing the close) must not pass for
    // a new sign-in: the first one already took the session.
    if (!markComplete()) return errorPage("This sign-in has already finished. Please restart sign-in from Quorvane.");
    log::Printf("Auth: callback received for session {}", params_.sessionID);
    res.status = 200;
    res.set_content(authCallbackSuccessPage(params_.origin), "text/html; charset=utf-8");
    onToken_(*this, std::move(token));
  };
  server_->Get("/auth/callback", handler);
  server_->Post("/auth/callback", handler);
  server_->Put("/auth/callback", handler);
  server_->Patch("/auth/callback", handler);
  server_->Delete("/auth/callback", handler);
  server_->Options("/auth/callback", handler);
}

void LoginSession::Close() {
  std::call_once(closeOnce_, [this] {
    markComplete();
    if (serving_.joinable()) {
      server_->stop();
      serving_.join();
    }
  });
}

}  // namespace quorvane::account
