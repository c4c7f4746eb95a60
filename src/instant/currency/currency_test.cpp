/*
 * Checks the currency converter in two layers. Tables of inputs go straight into ParseQuery,
 * DecodeSnapshot and EncodeSnapshot, with no files or network. The provider tests then run real
 * queries through a fixture that supplies a loopback HTTP server, a hand-driven clock and a cache
 * file in a scratch folder. Where an answer's rates came from is read off two traces: the server's
 * request count and the "date" metadata, which differs between the cached and the served rates. A
 * test therefore sets up the cache file, the clock and the server's reply before it asks its
 * query.
 */
#include "instant/currency/currency.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "instant/instant.h"
#include "platform/fs.h"
#include "platform/state_file.h"

namespace quorvane::instant::currency {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Served by default and also written to the cache file by writeCache(), so both sources give the
// same amounts and only the date tells them apart. KRW is left out on purpose of the tests that
// need a known currency word without a rate. Changing a number here changes the expected titles
// below.
constexpr const char* kRates =
    R"({"amount":1.0,"base":"EUR","date":"2024-05-01",)"
    R"("rates":{"AUD":1.65,"CHF":0.98,"GBP":0.85,"INR":90,"JPY":165,"SEK":11.5,"USD":1.08}})";

// The parser judges form, not whether a currency exists: "xyz" and "cmd" pass as three-letter
// codes, while "hello" and "dollarz" are neither codes nor known words. A comma is a decimal mark,
// never a thousands separator, so "1,5" is 1.5 and "1,000" is 1; "1.000,5" mixes both marks and is
// rejected.
TEST(ParseQuery, Forms) {
  struct Case {
    const char* query;
    bool ok;
    const char* source;
    const char* target;
    double amount;
  } cases[] = {
      {"100 usd", true, "USD", "", 100},
      {"25 euros to gbp", true, "EUR", "GBP", 25},
      {"usd to jpy", true, "USD", "JPY", 1},
      {"usd", true, "USD", "", 1},
      {"  USD  ", true, "USD", "", 1},
      {"1,5 usd", true, "USD", "", 1.5},
      {"1,000 usd", true, "USD", "", 1},
      {"2.5 usd", true, "USD", "", 2.5},
      {"100 yen", true, "JPY", "", 100},
      {"100 won", true, "KRW", "", 100},
      {"100 bucks", true, "USD", "", 100},
      {"100 dollars to euros", true, "USD", "EUR", 100},
      {"100 Pounds in Yen", true, "GBP", "JPY", 100},
      {"5 loonie -> kiwi", true, "CAD", "NZD", 5},
      {"5 shekels=>rand", true, "ILS", "ZAR", 5},
      {"100usd", true, "USD", "", 100},
      {"-5 usd", true, "USD", "", -5},
      {"+5 usd", true, "USD", "", 5},
      {"100 xyz", true, "XYZ", "", 100},
      {"cmd", true, "CMD", "", 1},
      {"sterling to renminbi", true, "GBP", "CNY", 1},
      {"10 km to mi", false, "", "", 0},
      {"100 usd eur", false, "", "", 0},
      {"100 dollarz", false, "", "", 0},  // the amount form decides alone
      {"100 usd to dollarz", false, "", "", 0},
      {"usd to dollarz", false, "", "", 0},
      {"hello", false, "", "", 0},
      {"1.000,5 usd", false, "", "", 0},
      {"100", false, "", "", 0},
      {"", false, "", "", 0},
      {"usd to", false, "", "", 0},
      {"100 u$d", false, "", "", 0},
  };
  // The ASSERT guards the dereferences below: a row expected to parse that does not ends the test
  // there. Rejected rows skip the field checks, so their other columns are only fillers.
  for (const auto& c : cases) {
    auto q = ParseQuery(c.query);
    ASSERT_EQ(q.has_value(), c.ok) << c.query;
    if (!q) continue;
    EXPECT_EQ(q->source, c.source) << c.query;
    EXPECT_EQ(q->target, c.target) << c.query;
    EXPECT_DOUBLE_EQ(q->amount, c.amount) << c.query;
  }
}

// The good document also shows what is tolerated: lower-case codes are raised to upper case and
// the unknown key "x" is ignored. The table then breaks one thing at a time to pin which check
// reports it.
TEST(Snapshot, DecodeChecksShapeAndRates) {
  auto s = DecodeSnapshot(
      R"({"amount":1,"base":"eur","date":"2024-05-01","rates":{"usd":1.08},"fetched_at":"2024-05-01T14:00:00.5+02:00","x":1})");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Base, "EUR");
  EXPECT_EQ(s->Rates, (std::map<std::string, double>{{"USD", 1.08}}));
  ASSERT_TRUE(s->FetchedAt.has_value());
  // 14:00:00.5 at offset +02:00 is 12:00:00.5 UTC, so both the offset and the fraction must
  // survive decoding.
  EXPECT_EQ(*s->FetchedAt, std::chrono::sys_days{std::chrono::year(2024) / 5 / 1} + 12h + 500ms);

  struct Bad {
    const char* json;
    // Null where only the failure matters and its wording is left open, as for text that is not
    // JSON or a number too large for a double.
    const char* error;
  } bad[] = {
      {R"({"base":"EUR","date":"2024-05-01"})", "currency rates missing"},
      {R"({"base":"EUR","rates":null})", "currency rates missing"},
      {R"({"base":"EUR","rates":[1]})", "currency rates invalid: rates is not an object"},
      {R"({"base":"EUR","rates":{"USD":-1}})", "currency rates invalid: rate of USD is not a positive number"},
      {R"({"base":"EUR","rates":{"USD":0}})", "currency rates invalid: rate of USD is not a positive number"},
      {R"({"base":"EUR","rates":{"USD":"1.08"}})", "currency rates invalid: rate of USD is not a positive number"},
      {R"({"base":"EUR","rates":{"USD":1e999}})", nullptr},
      {R"({"rates":{"USD":1}})", "currency rates invalid: base is not a currency code"},
      {R"({"base":"","rates":{"USD":1}})", "currency rates invalid: base is not a currency code"},
      {R"({"base":"EUR","date":7,"rates":{}})", "currency rates invalid: date is not a string"},
      {R"({"base":"EUR","amount":"1","rates":{}})", "currency rates invalid: amount is not a number"},
      {R"({"base":"EUR","rates":{},"fetched_at":"yesterday"})",
       "currency rates invalid: fetched_at is not an RFC 3339 time"},
      {R"({"base":"EUR","rates":{},"fetched_at":"2024-02-30T00:00:00Z"})",
       "currency rates invalid: fetched_at is not an RFC 3339 time"},
      {R"({"base":"EUR","rates":{},"fetched_at":"9999-12-31T23:59:59Z"})",
       "currency rates invalid: fetched_at is not an RFC 3339 time"},  // beyond the clock's range
      {R"([1,2])", "currency rates invalid: not an object"},
      {"<html>", nullptr},
  };
  for (const auto& b : bad) {
    auto r = DecodeSnapshot(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    if (b.error != nullptr) {
      EXPECT_EQ(r.error().Text(), b.error);
    }
  }
}

// Pins the exact bytes of the cache file. USD is listed first here but AUD is written first,
// because std::map iterates in key order. The amount 1 comes out as 1.0, and the time keeps all
// nine fractional digits, without which the equality after reading back would fail.
TEST(Snapshot, EncodeWritesTheFileLayoutAndReadsBack) {
  RateSnapshot s{.Amount = 1,
                 .Base = "EUR",
                 .Date = "2024-05-01",
                 .Rates = {{"USD", 1.08}, {"AUD", 1.65}},
                 .FetchedAt = std::chrono::sys_days{std::chrono::year(2024) / 5 / 1} + 12h + 123456789ns};
  std::string text = EncodeSnapshot(s);
  EXPECT_EQ(text,
            "{\n  \"amount\": 1.0,\n  \"base\": \"EUR\",\n  \"date\": \"2024-05-01\",\n  \"rates\": {\n"
            "    \"AUD\": 1.65,\n    \"USD\": 1.08\n  },\n  \"fetched_at\": \"2024-05-01T12:00:00.123456789Z\"\n}");
  auto back = DecodeSnapshot(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Rates, s.Rates);
  EXPECT_EQ(back->FetchedAt, s.FetchedAt);
  EXPECT_EQ(back->Date, s.Date);
}

// A stand-in exchange-rate service on a free loopback port.
class RateServer {
 public:
  // The order matters: the handler is registered before anything can connect, and the port is
  // bound on the calling thread, so URL() is valid as soon as the constructor returns. Only the
  // accept loop runs on the other thread.
  RateServer() {
    server_.Get("/v1/latest", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the reply goes out, so a test that already has its answer sees the request
      // in the count. It is atomic because tests read it without taking mu_.
      ++requests;
      std::lock_guard lock(mu_);
      accept_ = req.get_header_value("Accept");
      agent_ = req.get_header_value("User-Agent");
      // Sleeps with mu_ held, so during a delay other requests, Reply() and SeenHeaders() wait as
      // well.
      if (delay_ > 0ms) std::this_thread::sleep_for(delay_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RateServer() {
    // stop() is lost on a server whose accept loop has not started yet.
    while (!server_.is_running()) std::this_thread::yield();
    // Makes listen_after_bind() return, so that the join can finish. The join is required, since
    // destroying a joinable std::thread terminates the process.
    server_.stop();
    thread_.join();
  }
  // Applies to every later request until the next call, not just to one.
  void Reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  // The headers of the latest request; both are empty before the first one.
  std::pair<std::string, std::string> SeenHeaders() {
    std::lock_guard lock(mu_);
    return {accept_, agent_};
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;                    // guarded by mu_
  std::string body_ = kRates;           // guarded by mu_
  std::chrono::milliseconds delay_{0};  // guarded by mu_
  std::string accept_, agent_;          // guarded by mu_
};

// Gives each test its own server, scratch folder and clock. No cache file exists until a test
// writes one or a provider saves one, so a test that does neither starts without any rates.
class CurrencyTest : public ::testing::Test {
 protected:
  // A fixed start time makes ages exact: time moves only through advance(), so a fetch stamp can
  // be compared for equality.
  void SetUp() override { now_ = std::chrono::sys_days{std::chrono::year(2024) / 5 / 1} + 12h; }

  // The clock callback captures this, so a provider built from these options must not outlive the
  // fixture. Providers may call it from several threads, which is why now() locks.
  Options options(const std::string& url) {
    return Options{.baseURL = url, .cachePath = cacheFile(), .now = [this] { return now(); }, .timeout = 5000ms};
  }
  fs::path cacheFile() const { return dir_ / "quorvane" / "currency_rates.json"; }
  Clock::time_point now() {
    std::lock_guard lock(clockMu_);
    return now_;
  }
  void advance(Clock::duration d) {
    std::lock_guard lock(clockMu_);
    now_ += d;
  }

  // Writes the cache file with the test rates, fetched `age` before now.
  void writeCache(Clock::duration age, std::string date = "2024-04-30") {
    // Takes the served rates but dates them one day earlier by default, so "2024-04-30" in an
    // answer means the cache file and "2024-05-01" means the server.
    auto s = DecodeSnapshot(kRates).value();
    s.Date = std::move(date);
    s.FetchedAt = now() - age;
    fs::create_directories(cacheFile().parent_path());
    ASSERT_TRUE(platform::WriteFileAtomic(cacheFile(), EncodeSnapshot(s)).has_value());
  }

  // Returns the only result of a query. On failure it records the error and returns an empty
  // Result, because gtest's fatal assertions cannot be used in a function that returns a value;
  // the caller carries on.
  static Result one(Provider& p, std::string_view query) {
    auto r = p.Evaluate(query);
    EXPECT_TRUE(r.has_value()) << query << ": " << r.error().Text();
    if (!r || r->size() != 1) {
      ADD_FAILURE() << query << " gave no single answer";
      return {};
    }
    return r->front();
  }
  // Flattens the detail rows to "label=value" so that a whole list, including its order, can be
  // compared at once.
  static std::vector<std::string> rows(const Result& r) {
    std::vector<std::string> out;
    for (const auto& d : r.Details) {
      EXPECT_EQ(d.CopyValue, d.Value);
      out.push_back(d.Label + "=" + d.Value);
    }
    return out;
  }

  // Declaration order matters from here on: dir_ is built from tmp_ and the environment values
  // from dir_. Destruction runs in reverse, so the scratch folder outlives the server and
  // everything else that refers to it.
  ScratchDir tmp_{"qv-currency"};
  const fs::path dir_ = tmp_.Path();
  // The configuration folder: below HOME on Linux, LOCALAPPDATA on Windows.
  const ScopedEnv home_{"HOME", PathToUtf8(dir_)};
  const ScopedEnv dataHome_{"XDG_DATA_HOME", PathToUtf8(dir_ / "data")};
  const ScopedEnv localAppData_{"LOCALAPPDATA", PathToUtf8(dir_)};
  RateServer server_;
  std::mutex clockMu_;
  Clock::time_point now_;  // guarded by clockMu_
};

TEST_F(CurrencyTest, AnswersFromAFreshCacheFileWithoutAnyRequest) {
  writeCache(1h);
  Provider p(options(server_.URL()));

  // With no target, USD converts to EUR: 100 / 1.08 = 92.5926. The extra rows go through the same
  // euro amount: 92.5926 * 0.85 = 78.7037 GBP and 92.5926 * 1.65 = 152.7778 AUD. The unit rate
  // keeps six decimals where amounts keep four.
  Result usd = one(p, "100 usd");
  EXPECT_EQ(usd.Type, "currency");
  EXPECT_EQ(usd.Title, "€92.5926 EUR");
  EXPECT_EQ(usd.Value, usd.Title);
  EXPECT_EQ(usd.CopyValue, usd.Title);
  EXPECT_EQ(usd.Subtitle, "$100 USD → €92.5926 EUR");
  EXPECT_EQ(rows(usd), (std::vector<std::string>{"1 USD=0.925926 EUR", "GBP=£78.7037 GBP", "AUD=A$152.7778"}));
  EXPECT_EQ(usd.Metadata, (std::map<std::string, std::string>{{"base", "EUR"}, {"date", "2024-04-30"}}));

  // EUR without a target converts to USD instead of to itself: 100 * 1.08 = 108.
  Result eur = one(p, "100 eur");
  EXPECT_EQ(eur.Title, "$108 USD");
  EXPECT_EQ(rows(eur), (std::vector<std::string>{"1 EUR=1.08 USD", "GBP=£85 GBP", "AUD=A$165"}));

  // Naming the same currency twice is answered, but with the unit rate as the only row.
  Result same = one(p, "100 usd to usd");
  EXPECT_EQ(same.Title, "$100 USD");
  EXPECT_EQ(rows(same), (std::vector<std::string>{"1 USD=1 USD"}));

  // Covers rounding to four decimals, dropped trailing zeros and the different ways a currency is
  // written. Neither side need be the base: 10 AUD to GBP is 10 / 1.65 * 0.85 = 5.1515.
  struct Case {
    const char* query;
    const char* title;
  } cases[] = {
      {"usd to jpy", "¥152.7778 JPY"},  {"usd", "€0.9259 EUR"},           {"10 eur to chf", "CHF 9.8"},
      {"10 eur to sek", "kr115"},       {"10 eur to inr", "900 INR"},     {"1,5 usd to usd", "$1.5 USD"},
      {"1,000 usd to usd", "$1 USD"},   {"100 yen to yen", "¥100 JPY"},   {"100 dollars to euros", "€92.5926 EUR"},
      {"100 bucks to usd", "$100 USD"}, {"10 aud to gbp", "£5.1515 GBP"},
  };
  for (const auto& c : cases) EXPECT_EQ(one(p, c.query).Title, c.title) << c.query;

  // Two different reasons give the same empty success. XYZ, CMD and KRW parse as currencies but
  // have no rate, while the last two queries do not parse at all.
  for (const char* none : {"100 xyz", "100 usd to xyz", "cmd", "100 won", "10 km to mi", "100 usd eur"}) {
    auto r = p.Evaluate(none);
    ASSERT_TRUE(r.has_value()) << none;
    EXPECT_TRUE(r->empty()) << none;
  }
  // Also covers the unknown codes above: a missing rate does not make the provider refresh a
  // snapshot that is still fresh.
  EXPECT_EQ(server_.requests, 0);
}

TEST_F(CurrencyTest, ElevenHourOldFileIsUsedThirteenHourOldIsRefreshed) {
  writeCache(11h);
  {
    Provider p(options(server_.URL()));
    EXPECT_EQ(one(p, "100 usd").Metadata.at("date"), "2024-04-30");
    EXPECT_EQ(server_.requests, 0);
  }

  // A new provider is needed to see the rewritten file, since the first one keeps its 11-hour-old
  // snapshot in memory and would go on using it.
  writeCache(13h);
  Provider p(options(server_.URL()));
  Result r = one(p, "100 usd");
  EXPECT_EQ(server_.requests, 1);
  EXPECT_EQ(r.Metadata.at("date"), "2024-05-01") << "the fresh rates answer";
  EXPECT_EQ(server_.SeenHeaders(),
            (std::pair<std::string, std::string>{"application/json", "quorvane/instant-currency"}));

  // The file now holds the fetched rates, stamped with the fetch time.
  auto saved = DecodeSnapshot(platform::ReadFile(cacheFile()).value());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Date, "2024-05-01");
  // Exact equality holds because the test clock has not moved since the fetch.
  EXPECT_EQ(saved->FetchedAt, now());
  EXPECT_EQ(saved->Rates.size(), 7u);

  // The snapshot in memory serves until it is 12 hours old, then is refreshed.
  advance(11h);
  one(p, "100 usd");
  EXPECT_EQ(server_.requests, 1);
  // 11 + 2 = 13 hours after the fetch, now past kMaxAge.
  advance(2h);
  one(p, "100 usd");
  EXPECT_EQ(server_.requests, 2);
}

// The title alone proves little here, as cached and served rates give the same amount. The date
// shows which snapshot answered, and the count shows that a refresh was really tried first.
TEST_F(CurrencyTest, FailedRefreshFallsBackToTheStaleSnapshot) {
  writeCache(13h);
  server_.Reply(503, "maintenance");
  Provider p(options(server_.URL()));
  Result r = one(p, "100 usd");
  EXPECT_EQ(r.Title, "€92.5926 EUR");
  EXPECT_EQ(r.Metadata.at("date"), "2024-04-30");
  EXPECT_EQ(server_.requests, 1);
  // No back-off: the next query tries again, and takes the rates once they come.
  one(p, "100 usd");
  EXPECT_EQ(server_.requests, 2);
  server_.Reply(200, kRates);
  EXPECT_EQ(one(p, "100 usd").Metadata.at("date"), "2024-05-01");
  EXPECT_EQ(server_.requests, 3);
}

TEST_F(CurrencyTest, WithoutAnyRatesTheFailureIsReturned) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {503, "down", "currency rates request failed: 503 Service Unavailable"},
      {404, "{}", "currency rates request failed: 404 Not Found"},
      {200, R"({"base":"EUR","date":"2024-05-01"})", "currency rates missing"},
      {200, R"({"base":"EUR","rates":{"USD":-1.08}})", "currency rates invalid: rate of USD is not a positive number"},
      {200, "<html>", ""},
  };
  for (const auto& c : cases) {
    server_.Reply(c.status, c.body);
    // A new provider for each row keeps one case from leaving rates or other state in memory for
    // the next. The check that no cache file appears likewise keeps the next row without a
    // fallback.
    Provider p(options(server_.URL()));
    auto r = p.Evaluate("100 usd");
    ASSERT_FALSE(r.has_value()) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_FALSE(fs::exists(cacheFile())) << "nothing is written without good rates";
  }
  // A query that is not about currencies asks nothing.
  int before = server_.requests;
  // There are still no rates in memory or on disk, so any attempt to load them would raise the
  // count. It stays put because parsing rejects the query first.
  Provider p(options(server_.URL()));
  EXPECT_TRUE(p.Evaluate("10 km to mi")->empty());
  EXPECT_EQ(server_.requests, before);
}

TEST_F(CurrencyTest, MalformedCacheFileIsIgnoredAndReplaced) {
  fs::create_directories(cacheFile().parent_path());
  // The outer closing brace is missing, so the whole text is invalid JSON. With the brace in
  // place, the bad USD rate would merely be skipped, as in the next test.
  ASSERT_TRUE(platform::WriteFileAtomic(cacheFile(), "{\"base\": \"EUR\", \"rates\": {\"USD\": \"x\"}").has_value());
  Provider p(options(server_.URL()));
  EXPECT_EQ(one(p, "100 usd").Title, "€92.5926 EUR");
  EXPECT_EQ(server_.requests, 1);
  EXPECT_TRUE(DecodeSnapshot(platform::ReadFile(cacheFile()).value()).has_value());
}

TEST_F(CurrencyTest, ADamagedRateInTheCacheFileCostsOnlyThatRate) {
  writeCache(1h);
  auto text = platform::ReadFile(cacheFile()).value();
  const std::string good = "\"GBP\": 0.85";
  // Relies on the exact spacing EncodeSnapshot writes. Without this check, a changed layout would
  // make replace() throw on npos instead of failing with a clear message.
  ASSERT_NE(text.find(good), std::string::npos);
  text.replace(text.find(good), good.size(), "\"GBP\": \"0.85\"");
  ASSERT_TRUE(platform::WriteFileAtomic(cacheFile(), text).has_value());

  Provider p(options(server_.URL()));
  EXPECT_EQ(one(p, "100 usd").Title, "€92.5926 EUR");
  EXPECT_EQ(server_.requests, 0) << "the rest of the fresh file is used";
  // The server does have a GBP rate, but a fresh file is not refreshed to fill a gap.
  EXPECT_TRUE(p.Evaluate("100 gbp to eur")->empty()) << "the damaged rate is unknown";
}

// The content is valid JSON of the wrong shape. The original must survive unchanged under
// UnreadablePath(), while the fetched rates take over the usual name.
TEST_F(CurrencyTest, AnUnreadableCacheFileIsKeptAside) {
  fs::create_directories(cacheFile().parent_path());
  ASSERT_TRUE(platform::WriteFileAtomic(cacheFile(), "[\"not rates\"]").has_value());
  Provider p(options(server_.URL()));
  EXPECT_EQ(one(p, "100 usd").Title, "€92.5926 EUR");
  EXPECT_EQ(platform::ReadFile(platform::UnreadablePath(cacheFile())).value(), "[\"not rates\"]");
  EXPECT_TRUE(DecodeSnapshot(platform::ReadFile(cacheFile()).value()).has_value());
}

// "xyz" has the form of a code, so only the rates can tell that it is unknown. The query therefore
// costs one fetch, and the fetched rates are saved although the answer is empty.
TEST_F(CurrencyTest, UnknownCodeStillLoadsRates) {
  Provider p(options(server_.URL()));
  auto r = p.Evaluate("100 xyz");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(server_.requests, 1);
  EXPECT_TRUE(fs::exists(cacheFile()));
}

// The 100 ms delay keeps the first refresh running while the other workers arrive. They must wait
// for it and then use its snapshot, so eight queries cost one request.
TEST_F(CurrencyTest, ConcurrentQueriesShareOneRefresh) {
  server_.Reply(200, kRates, 100ms);
  Provider p(options(server_.URL()));
  std::vector<std::string> titles(8);
  {
    // The inner scope joins every jthread before the titles are read. The vector has its full size
    // beforehand and each worker writes only its own element, so no lock is needed; a worker
    // without an answer leaves its title empty and fails the check.
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < titles.size(); ++i) {
      workers.emplace_back([&, i] {
        auto r = p.Evaluate("100 usd");
        if (r && r->size() == 1) titles[i] = r->front().Title;
      });
    }
  }
  for (const auto& t : titles) EXPECT_EQ(t, "€92.5926 EUR");
  EXPECT_EQ(server_.requests, 1);
}

TEST_F(CurrencyTest, DefaultCachePathIsInTheConfigFolder) {
  EXPECT_EQ(defaultCachePath().filename(), "currency_rates.json");
  EXPECT_EQ(defaultCachePath().parent_path(), platform::ConfigDir().value());
  // This path is made a regular file just below, so no config folder can exist beneath it and the
  // temporary folder has to be used.
  const ScopedEnv home("HOME", PathToUtf8(dir_ / "missing-file"));
  const ScopedEnv localAppData("LOCALAPPDATA", PathToUtf8(dir_ / "missing-file"));
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ / "missing-file", "not a folder").has_value());
  EXPECT_EQ(defaultCachePath(), platform::TempDir() / "currency_rates.json");
}

TEST_F(CurrencyTest, UnreachableServiceIsOneLoggedErrorAndOtherAnswersRemain) {
  // Nothing listens on port 1.
  Processor processor = NewProcessor(options("http://127.0.0.1:1"));
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
  // "Pounds" is both a currency and a weight. With no cache file to fall back on, the currency
  // provider fails, and the weight answer must still come through: 100 lb = 45.3592 kg.
  auto results = processor.Evaluate("100 pounds");
  // Reset before the assertions, because a failing ASSERT returns at once and would leave the sink
  // holding a reference to the destroyed vector.
  log::SetSink(nullptr);

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Type, "conversion");
  EXPECT_EQ(results[0].Title, "45.3592 kg");
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the rest is the connection error's own text.
  EXPECT_TRUE(lines[0].starts_with("instant provider error (currency.Provider): GET http://127.0.0.1:1/v1/latest: "))
      << lines[0];
}

}  // namespace
}  // namespace quorvane::instant::currency
