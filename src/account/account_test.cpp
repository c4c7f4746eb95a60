#include "account/account.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "account/callback.h"
#include "account/testing/standin_server.h"
#include "common/eventually.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/random.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"

namespace quorvane::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StandinServer;

// Time the test moves by hand; sleeps are recorded and pass at once.
class FakeClock final : public Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Moving now_ by the pause lets the retry tests run without waiting while the recorded list
  // still shows the exact pauses.
  void SleepFor(std::chrono::milliseconds d) const override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // The deadline is in fake time, which moves through Advance and SleepFor, so the loop waits on
  // done in real slices of 5 ms and rereads the fake clock after each. done is checked first and
  // wins when both are due.
  bool WaitUntil(TimePoint deadline, const OneShot& done) const override {
    for (;;) {
      if (done.WaitUntil(std::chrono::steady_clock::now() + 5ms)) return true;
      if (Now() >= deadline) return false;
    }
  }
  void Advance(std::chrono::seconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> Sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  // A fixed, non-zero start keeps a stamped LastChecked apart from the 0 of a pending status. The
  // members are mutable because the Clock interface is const.
  mutable TimePoint now_{std::chrono::seconds(1767225600)};  // guarded by mu_
  mutable std::vector<std::chrono::milliseconds> sleeps_;    // guarded by mu_
};

struct Target {
  int port = 0;
  std::string path;  // with the query
};

// "http://127.0.0.1:<port><path>"
Target parseLoopbackURL(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  EXPECT_TRUE(url.starts_with(kPrefix)) << url;
  std::string_view rest = url.substr(kPrefix.size());
  size_t slash = rest.find('/');
  return {std::stoi(std::string(rest.substr(0, slash))), std::string(rest.substr(slash))};
}

// "%3A" becomes ":" and "+" becomes a space. An escape cut off at the end, such as "%3", is copied
// as it stands; two characters that are not hex digits make std::stoi throw.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Returns the first match decoded, or an empty string. In "u?a=1&state=x%3Dy" the key "state"
// gives "x=y". The "=" added to the key keeps "state" from matching "state2=1".
std::string queryValue(std::string_view url, std::string_view key) {
  // Without a "?" find returns npos, and npos + 1 wraps to 0, so the whole text is searched.
  std::string_view query = url.substr(url.find('?') + 1);
  for (size_t start = 0; start < query.size();) {
    // The last pair has no "&" behind it; min turns npos into the end of the query, and the next
    // start then lies past it and ends the loop.
    size_t end = std::min(query.find('&', start), query.size());
    std::string_view pair = query.substr(start, end - start);
    if (pair.starts_with(std::string(key) + "=")) return percentDecode(pair.substr(key.size() + 1));
    start = end + 1;
  }
  return {};
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Any HTTP answer counts, a 404 included. False means that no response came back, for example
// because the connection was refused.
bool accepts(const std::string& host, int port) {
  httplib::Client client(host, port);
  client.set_connection_timeout(2, 0);
  return static_cast<bool>(client.Get("/"));
}

// Each test gets its own folder, service, clock, store and Account. The clock and the store are
// shared with the further accounts that makeAccount builds.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "config");
    fs::path config = dir_ / "config";
    store_ = std::make_shared<TokenStore>([config]() -> Expected<fs::path> { return config; },
                                          platform::TokenBackend::kLocalKeyOnly);
    // Installed before the Account exists, so its first line is caught. Log lines also come from
    // detached threads, hence the mutex.
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(line);
    });
    account_ = makeAccount(service_.Origin());
  }

  void TearDown() override {
    // Detached tasks can outlive account_.reset(), because they hold the Account themselves.
    // Detach returns once no hook is running, so none of them touches the vectors or cv_ after the
    // fixture is gone.
    account_->Detach();
    account_.reset();
    log::SetSink(nullptr);
    for (const std::string& line : logs_) {
      EXPECT_FALSE(has(line, "standin-") || has(line, kStoredToken)) << "a token reached the log: " << line;
    }
  }

  // The hooks write to the same vectors whichever account they belong to, so a test that replaces
  // account_ detaches the old one first.
  std::shared_ptr<Account> makeAccount(const std::string& origin) {
    auto account = Account::Create({.serviceURL = origin,
                                    .httpClient = std::make_shared<http::Client>(http::ClientOptions{.timeout = 6s}),
                                    .clock = clock_,
                                    .tokenStore = store_});
    account->Attach({.onStatus =
                         [this](const AuthStatus& s) {
                           std::lock_guard lock(mu_);
                           statuses_.push_back(s);
                           cv_.notify_all();
                         },
                     .openBrowser =
                         [this](const std::string& url) {
                           std::lock_guard lock(mu_);
                           opened_.push_back(url);
                           cv_.notify_all();
                         }});
    return account;
  }

  // The first published status from index `from` on that satisfies `pred`.
  template <class Pred>
  AuthStatus waitStatus(Pred pred, size_t from = 0) {
    // Searches the whole history from `from`, so a status published before the call is found too
    // and a quick task cannot be missed. pred runs with mu_ held and must not call helpers that
    // lock it. After 30 s the test fails and a default status is returned.
    std::unique_lock lock(mu_);
    AuthStatus found;
    bool ok = cv_.wait_for(lock, 30s, [&] {
      for (size_t i = from; i < statuses_.size(); ++i) {
        if (pred(statuses_[i])) {
          found = statuses_[i];
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no such status was published";
    return found;
  }
  AuthStatus waitMessage(std::string_view message) {
    return waitStatus([&](const AuthStatus& s) { return s.Message == message; });
  }
  // Returns all the URLs opened so far, not just n, so comparing with an exact list also catches a
  // surplus one.
  std::vector<std::string> waitOpened(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 30s, [&] { return opened_.size() >= n; }));
    return opened_;
  }
  // Returns a copy, so callers can go through the lines without holding mu_.
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  bool logged(std::string_view part) {
    for (const std::string& line : logs()) {
      if (has(line, part)) return true;
    }
    return false;
  }
  // Waits until nothing listens on the port any more.
  void waitClosed(int port) {
    // The Account closes its listener on a detached thread after the token has arrived, so the
    // port has to be polled.
    EXPECT_TRUE(Eventually([&] { return !accepts("127.0.0.1", port); })) << "the callback listener is still open";
  }
  fs::path tokenFile() const { return dir_ / "config" / "auth_token.dat"; }

  // The browser's part: the sign-in page redirects to the callback, which is followed.
  httplib::Result completeInBrowser(const std::string& browserURL) {
    httplib::Client service("127.0.0.1", service_.Port());
    // Removing the origin leaves the path and query that httplib expects. The client does not
    // follow redirects by default, so the 302 and its Location can be checked before the callback
    // is requested.
    auto page = service.Get(browserURL.substr(service_.Origin().size()));
    EXPECT_TRUE(page);
    if (!page) return page;
    EXPECT_EQ(page->status, 302) << page->body;
    Target callback = parseLoopbackURL(page->get_header_value("Location"));
    return httplib::Client("127.0.0.1", callback.port).Get(callback.path);
  }

  static constexpr std::string_view kStoredToken = "tok-stored-1234";

  // The order of these members matters: tmp_ provides dir_, which the environment overrides use,
  // and they are in place before the service and the store are created. Destruction runs the other
  // way, so the folder goes last.
  ScratchDir tmp_{"qv-account"};
  const fs::path dir_ = tmp_.Path();
  const ScopedEnv home_{"HOME", PathToUtf8(dir_)};
  const ScopedEnv dataHome_{"XDG_DATA_HOME", PathToUtf8(dir_ / "data")};
  const ScopedEnv localAppData_{"LOCALAPPDATA", PathToUtf8(dir_ / "data")};
  StandinServer service_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<TokenStore> store_;
  std::shared_ptr<Account> account_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<AuthStatus> statuses_;  // guarded by mu_
  std::vector<std::string> opened_;   // guarded by mu_
  std::vector<std::string> logs_;     // guarded by mu_
};

// ---- browser sign-in ----

TEST_F(AccountTest, BrowserSignInChecksTheCallbackAndLinksTheAccount) {
  auto begun = account_->BeginLogin();
  ASSERT_TRUE(begun) << begun.error().Text();
  EXPECT_EQ(begun->Status, "launched");
  EXPECT_EQ(begun->Message, "Opening Tallowmere in your browser...");
  std::string url = begun->BrowserURL;
  EXPECT_TRUE(url.starts_with(service_.Origin() + "/api/quorvane/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A")) << url;
  // The browser is opened on a detached thread, so the URL is waited for and then compared with
  // the one BeginLogin returned.
  EXPECT_EQ(waitOpened(1), std::vector<std::string>{url});
  AuthStatus waiting = waitMessage("Waiting for Tallowmere sign-in...");
  EXPECT_TRUE(waiting.Pending);
  // publishAuthStatus does not stamp a pending status.
  EXPECT_EQ(waiting.LastChecked, 0);

  std::string callbackURL = queryValue(url, "redirect_uri");
  std::string state = queryValue(url, "state");
  Target callback = parseLoopbackURL(callbackURL);
  EXPECT_EQ(callback.path, "/auth/callback");
  // The state carries the session id and the callback address; the cases below alter one part at a
  // time.
  auto payload = decodeAuthStatePayload(state);
  ASSERT_TRUE(payload) << payload.error().Text();
  EXPECT_EQ(payload->cb, callbackURL);

  // Only the loopback address 127.0.0.1 answers.
  EXPECT_TRUE(accepts("127.0.0.1", callback.port));
  EXPECT_FALSE(accepts("127.0.0.2", callback.port));

  httplib::Client browser("127.0.0.1", callback.port);
  // Without this the client would encode the query again, and "%20" would reach the callback as
  // literal text.
  browser.set_url_encode(false);  // send the query as written, the way a browser does
  struct Rejected {
    std::string query;
    std::string_view message;
  };
  // Each query breaks one rule. "%20" decodes to a space and "+%09" to a space and a tab, so blank
  // values must count as missing. The session id with an added "x" shows that a bare id has to
  // match in full.
  const Rejected rejected[] = {
      {"", "Missing state. Please restart sign-in from Quorvane."},
      {"?state=%20", "Missing state. Please restart sign-in from Quorvane."},
      {"?token=abc&state=" + encodeAuthStatePayload("", callbackURL),
       "State missing session. Please restart sign-in from Quorvane."},
      {"?token=abc&state=" + encodeAuthStatePayload(NewUUID().value(), callbackURL),
       "State mismatch. Please retry sign-in from Quorvane."},
      {"?token=abc&state=" + payload->sid + "x", "State mismatch. Please retry sign-in from Quorvane."},
      {"?state=" + state, "Missing token. Please retry sign-in from Quorvane."},
      {"?state=" + state + "&token=+%09", "Missing token. Please retry sign-in from Quorvane."},
  };
  for (const Rejected& r : rejected) {
    auto res = browser.Get("/auth/callback" + r.query);
    ASSERT_TRUE(res) << r.query;
    EXPECT_EQ(res->status, 400) << r.query;
    EXPECT_TRUE(has(res->body, r.message)) << r.query;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }
  // State and token are both present, so the method is the reason for the refusal.
  auto posted = browser.Post("/auth/callback?state=" + state + "&token=abc", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  EXPECT_EQ(posted->body, "method not allowed");

  // None of that closed the session: the real callback still signs in.
  auto done = completeInBrowser(url);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_TRUE(has(done->body, "You&#39;re all set"));
  EXPECT_EQ(done->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(done->get_header_value("Referrer-Policy"), "no-referrer");

  AuthStatus linking = waitMessage("Linking your Tallowmere account...");
  EXPECT_TRUE(linking.Pending && linking.HasToken);
  AuthStatus in = waitMessage("Signed in successfully.");
  EXPECT_TRUE(in.Authenticated);
  EXPECT_FALSE(in.Pending);
  EXPECT_TRUE(in.HasToken);
  EXPECT_EQ(in.Username, "Ada");
  EXPECT_EQ(in.Email, "ada@example.com");
  // The fake clock stands still unless it is moved, and a first attempt that succeeds does not
  // sleep, so the times are exactly equal.
  EXPECT_EQ(in.LastChecked, UnixSeconds(clock_->Now()));
  // Comparing the whole text pins the key names and their order as well as the values. The doubled
  // braces are fmt's escape for single ones.
  EXPECT_EQ(OrderedJson(in).dump(),
            fmt::format(R"({{"authenticated":true,"username":"Ada","email":"ada@example.com","pending":false,)"
                        R"("hasToken":true,"message":"Signed in successfully.","lastChecked":{}}})",
                        in.LastChecked));

  std::string token = account_->CurrentAuthToken();
  EXPECT_TRUE(token.starts_with("standin-")) << token;
  EXPECT_EQ(store_->loadAuthToken().value(), token);
  // The store gives the token back, yet the raw bytes of the file must not contain it.
  EXPECT_FALSE(has(platform::ReadFile(tokenFile()).value(), token));
  EXPECT_TRUE(logged("Auth: callback received for session " + payload->sid));
  waitClosed(callback.port);

  // Now that the status is authenticated, BeginLogin returns before it looks at sessions, and the
  // empty browserUrl is left out of the JSON.
  auto again = account_->BeginLogin();
  ASSERT_TRUE(again);
  EXPECT_EQ(OrderedJson(*again).dump(),
            R"({"status":"already-authenticated","message":"Signed in as Ada","alreadyAuthenticated":true})");
}

TEST_F(AccountTest, SecondBeginLoginReopensTheSameURLUntilTheSessionExpires) {
  std::string first = account_->BeginLogin().value().BrowserURL;
  int port = parseLoopbackURL(queryValue(first, "redirect_uri")).port;

  // 299 s is one second short of the lifetime, so the same session must be offered again.
  clock_->Advance(299s);
  auto again = account_->BeginLogin();
  ASSERT_TRUE(again);
  EXPECT_EQ(OrderedJson(*again).dump(),
            fmt::format(R"({{"status":"pending","browserUrl":"{}","message":"Re-opening your sign-in flow in the )"
                        R"(browser."}})",
                        first));
  EXPECT_EQ(waitOpened(2), (std::vector<std::string>{first, first}));
  EXPECT_TRUE(accepts("127.0.0.1", port));

  // Five minutes after it began, the listener closes; the status stays as it was.
  clock_->Advance(2s);
  // 299 + 2 = 301 s is past the 300 s limit. The watcher's fake wait notices this in its next 5 ms
  // slice and closes the session.
  waitClosed(port);
  EXPECT_EQ(account_->GetAuthStatus().Message, "Waiting for Tallowmere sign-in...");

  auto fresh = account_->BeginLogin();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Status, "launched");
  // A new session has a new id, which is part of the state, so the old link cannot complete the
  // new sign-in.
  EXPECT_NE(queryValue(fresh->BrowserURL, "state"), queryValue(first, "state"));
  EXPECT_TRUE(accepts("127.0.0.1", parseLoopbackURL(queryValue(fresh->BrowserURL, "redirect_uri")).port));
}

TEST_F(AccountTest, BareSessionIdAsStateIsAccepted) {
  // The token does not come from the sign-in page here, so the service has to be told to accept
  // it.
  service_.Control("/standin/account", R"({"tokens":["tok-bare-77"]})");
  std::string url = account_->BeginLogin().value().BrowserURL;
  std::string sid = decodeAuthStatePayload(queryValue(url, "state")).value().sid;
  Target callback = parseLoopbackURL(queryValue(url, "redirect_uri"));
  // The state is the plain session id in place of the encoded payload. Decoding it fails and is
  // logged, as checked below, and the id is then matched directly.
  auto res = httplib::Client("127.0.0.1", callback.port).Get("/auth/callback?state=" + sid + "&token=tok-bare-77");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(waitMessage("Signed in successfully.").Authenticated);
  EXPECT_TRUE(logged("Auth: failed to decode state payload: "));
  EXPECT_EQ(account_->CurrentAuthToken(), "tok-bare-77");
}

TEST_F(AccountTest, SignInNeedsTheShell) {
  auto detached = makeAccount(service_.Origin());
  // makeAccount attaches the hooks, so they are removed again to reach the check that comes before
  // a session is opened.
  detached->Detach();
  auto res = detached->BeginLogin();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "application not ready");
}

TEST_F(AccountTest, CallbackTokensThatDoNotValidate) {
  // Saved straight to the store, so the Account holds no token in memory while the file exists.
  ASSERT_TRUE(store_->saveAuthToken(kStoredToken));

  // The service refuses the new token: any stored token goes too.
  service_.Control("/standin/account", R"({"validate":"unauthorized"})");
  // The callback page answers 200 although the token will be refused, because validation runs
  // after it on another thread.
  ASSERT_EQ(completeInBrowser(account_->BeginLogin().value().BrowserURL)->status, 200);
  AuthStatus refused = waitMessage("Session expired. Please sign in again.");
  EXPECT_FALSE(refused.Authenticated || refused.Pending || refused.HasToken);
  EXPECT_FALSE(fs::exists(tokenFile()));

  // The service fails: three attempts, then the failure is shown; nothing is stored.
  service_.Control("/standin/account", R"({"validate":"fail"})");
  ASSERT_EQ(completeInBrowser(account_->BeginLogin().value().BrowserURL)->status, 200);
  AuthStatus failed = waitMessage("Tallowmere returned an unexpected response.");
  EXPECT_TRUE(failed.HasToken);
  EXPECT_FALSE(failed.Authenticated || failed.Pending);
  // A token from the callback enters memory after a successful validation, so a failing service
  // leaves it empty.
  EXPECT_EQ(account_->CurrentAuthToken(), "");
  EXPECT_FALSE(fs::exists(tokenFile()));
  // One request for the refusal, which is not retried, plus three for the failing service.
  EXPECT_EQ(service_.Requests("/api/quorvane/validate").size(), 4u);
  EXPECT_TRUE(logged("Auth: callback validation failed: auth validate: status 500: internal error"));
}

// ---- start-up, refresh, sign-out ----

struct RestoreCase {
  const char* name;
  const char* validate;  // stand-in mode
  bool networkDown;
  std::string_view message;
  bool authenticated;
  bool hasToken;
  bool fileKept;
  // Expected validate requests: 1 when the first answer is final, 3 when every attempt fails. With
  // the network down the service sees none, so the pauses and the log lines stand in for the
  // count.
  size_t attempts;
};

class RestoreTest : public AccountTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, ValidatesTheStoredTokenInTheBackground) {
  const RestoreCase& c = GetParam();
  ASSERT_TRUE(store_->saveAuthToken(kStoredToken));
  service_.Control("/standin/account", fmt::format(R"({{"validate":"{}","tokens":["{}"]}})", c.validate, kStoredToken));
  if (c.networkDown) {
    // The old account is silenced so that the statuses come from the new one, which finds the
    // saved token in the shared store but talks to a port where nothing listens.
    account_->Detach();
    account_ = makeAccount("http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  }

  account_->loadStoredAuth();
  // The predicate accepts anything, so this is the first status published and proves that
  // "Restoring" comes before the outcome.
  AuthStatus restoring = waitStatus([](const AuthStatus&) { return true; });
  EXPECT_EQ(restoring.Message, "Restoring your Tallowmere session...");
  EXPECT_TRUE(restoring.Pending && restoring.HasToken);

  AuthStatus st = waitMessage(c.message);
  EXPECT_EQ(st.Authenticated, c.authenticated);
  EXPECT_EQ(st.HasToken, c.hasToken);
  EXPECT_FALSE(st.Pending);
  // The file can be checked without polling, because the Account updates the store before it
  // publishes the status waited for above.
  EXPECT_EQ(fs::exists(tokenFile()), c.fileKept);
  EXPECT_EQ(account_->CurrentAuthToken(), c.hasToken ? kStoredToken : "");
  if (!c.networkDown) {
    EXPECT_EQ(service_.Requests("/api/quorvane/validate").size(), c.attempts);
  }
  if (c.attempts == 3) {
    // Two pauses for three attempts: none follows the last one.
    EXPECT_EQ(clock_->Sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
    for (int attempt = 1; attempt <= 3; ++attempt) {
      EXPECT_TRUE(logged(fmt::format("Auth: validation attempt {} failed: ", attempt))) << attempt;
    }
    EXPECT_TRUE(logged("Auth: validation failed on startup: "));
  } else {
    EXPECT_TRUE(clock_->Sleeps().empty());
  }
}

// The closing lambda names each case by its first field, so a failure reads "server_error" and not
// an index. GoogleTest accepts letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoreTest,
    ::testing::Values(RestoreCase{"accepted", "normal", false, "Signed in.", true, true, true, 1},
                      RestoreCase{"unauthorized", "unauthorized", false, "Session expired. Please sign in again.",
                                  false, false, false, 1},
                      RestoreCase{"server_error", "fail", false, "Offline-will retry when you're back online.", false,
                                  true, true, 3},
                      RestoreCase{"network_down", "normal", true, "Offline-will retry when you're back online.", false,
                                  true, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountTest, ABrokenTokenFileStartsSignedOutAndStays) {
  // Plain text that the store cannot unprotect, so loading fails with something other than "not
  // found".
  ASSERT_TRUE(platform::WriteFileAtomic(tokenFile(), "not a protected token", 0600));
  account_->loadStoredAuth();
  AuthStatus st = waitStatus([](const AuthStatus&) { return true; });
  EXPECT_FALSE(st.Authenticated || st.Pending || st.HasToken);
  EXPECT_EQ(st.LastChecked, UnixSeconds(clock_->Now()));
  EXPECT_TRUE(logged("Auth: failed to load cached token: failed to unprotect auth token: "));
  // A load error does not lead to clearing the store, so the file stays.
  EXPECT_TRUE(fs::exists(tokenFile()));
  EXPECT_TRUE(service_.Requests("/api/quorvane/validate").empty());
}

TEST_F(AccountTest, NoTokenFileStartsSignedOutQuietly) {
  account_->loadStoredAuth();
  AuthStatus st = waitStatus([](const AuthStatus&) { return true; });
  EXPECT_FALSE(st.Authenticated || st.Pending || st.HasToken);
  // A missing file is the ordinary first start, and unlike the broken one above it must leave no
  // line in the log.
  EXPECT_TRUE(logs().empty());
}

TEST_F(AccountTest, RefreshKeepsOrDropsTheSessionByTheAnswer) {
  // Nothing has been loaded yet, so the refresh ends before any request and returns a status, not
  // an error.
  auto none = account_->RefreshAuth();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Message, "No session to refresh.");

  ASSERT_TRUE(store_->saveAuthToken(kStoredToken));
  service_.Control("/standin/account", fmt::format(R"({{"tokens":["{}"]}})", kStoredToken));
  account_->loadStoredAuth();
  waitMessage("Signed in.");

  struct Case {
    const char* validate;
    std::string_view error;
    std::string_view message;
  };
  // None of these answers is a 401, so each is tried three times and the session survives. The
  // "garbage" error has parser details behind it, which is why just the start of the text is
  // compared.
  const Case kept[] = {
      {"fail", "auth validate: status 500: internal error", "Tallowmere returned an unexpected response."},
      {"reject", "auth validate: account suspended", "account suspended"},
      {"garbage", "invalid JSON", "We couldn't parse the Tallowmere response."},
      // The token the service quoted back stays out of the error and the log.
      {"echo", "auth validate: status 400: bad token [token]", "Tallowmere returned an unexpected response."},
  };
  for (const Case& c : kept) {
    service_.Control("/standin/account", fmt::format(R"({{"validate":"{}"}})", c.validate));
    auto res = account_->RefreshAuth();
    ASSERT_FALSE(res) << c.validate;
    EXPECT_TRUE(res.error().Text().starts_with(c.error)) << res.error().Text();
    // RefreshAuth publishes before it returns, so the status can be read without waiting.
    AuthStatus st = account_->GetAuthStatus();
    EXPECT_EQ(st.Message, c.message);
    EXPECT_TRUE(st.Authenticated && st.HasToken) << "a failed refresh keeps what was known";
    // The failed reply holds no name; "Ada" is carried over from the status before the refresh.
    EXPECT_EQ(st.Username, "Ada");
    EXPECT_TRUE(fs::exists(tokenFile()));
  }

  service_.Control("/standin/account", R"({"validate":"normal"})");
  auto ok = account_->RefreshAuth();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->Authenticated);
  EXPECT_EQ(account_->GetAuthStatus().Username, "Ada");

  service_.Control("/standin/account", R"({"validate":"unauthorized"})");
  auto expired = account_->RefreshAuth();
  ASSERT_FALSE(expired);
  // The error kind tells a caller that the session is over and not just unreachable.
  EXPECT_TRUE(expired.error().Is(ErrUnauthorized));
  AuthStatus st = account_->GetAuthStatus();
  EXPECT_FALSE(st.Authenticated || st.HasToken || st.Pending);
  EXPECT_EQ(st.Message, "Session expired. Please sign in again.");
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_EQ(account_->CurrentAuthToken(), "");
}

TEST_F(AccountTest, LogoutForgetsAndRevokesTheToken) {
  // Signed out: nothing to revoke.
  account_->Logout();
  AuthStatus out = waitMessage("Signed out of Quorvane.");
  EXPECT_FALSE(out.Authenticated || out.HasToken);

  ASSERT_TRUE(store_->saveAuthToken(kStoredToken));
  service_.Control("/standin/account", fmt::format(R"({{"tokens":["{}"]}})", kStoredToken));
  account_->loadStoredAuth();
  waitMessage("Signed in.");
  size_t published = statuses_.size();

  account_->Logout();
  // The first sign-out published the same message, so the search starts behind the statuses seen
  // so far; otherwise it would find the old one at once.
  AuthStatus st = waitStatus([](const AuthStatus& s) { return s.Message == "Signed out of Quorvane."; }, published);
  EXPECT_FALSE(st.Authenticated || st.HasToken || st.Pending);
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_EQ(account_->CurrentAuthToken(), "");

  Json revokes;
  // The revocation is sent from a detached task after Logout has returned, so the request is
  // polled for.
  Eventually([&] {
    revokes = service_.Requests("/api/quorvane/revoke");
    return !revokes.empty();
  });
  // Exactly one request, so the first Logout, made without a token, sent none.
  ASSERT_EQ(revokes.size(), 1u);
  // The body still holds the token although memory and file are already cleared, because Logout
  // copies it first.
  EXPECT_EQ(revokes[0]["body"], (Json{{"token", kStoredToken}}));
}

TEST_F(AccountTest, UpdateCheckUsesTheServiceOrigin) {
  service_.Control("/standin/update", R"({"manifest":{"version":"1.1"}})");
  UpdateStatus st = account_->GetUpdateStatus();
  EXPECT_TRUE(st.HasUpdate);
  EXPECT_EQ(st.LatestVersion, "1.1");
}

}  // namespace
}  // namespace quorvane::account
