#pragma once
// The currency converter: answers "100 usd", "25 euros to gbp", "usd to jpy" or a
// bare currency word with one "currency" result, using the reference rates of the
// exchange-rate service (GET <base URL>/v1/latest). Rates are kept in memory and
// in "currency_rates.json" in the config folder, and refreshed when older than 12
// hours; when a refresh fails, an older snapshot is still used.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/thread_annotations.h"
#include "instant/processor.h"

namespace quorvane::instant::currency {

// One set of rates; also the layout of the cache file (keys "amount", "base",
// "date", "rates", "fetched_at").
struct RateSnapshot {
  double Amount = 0;                    // amount of the base the rates refer to, as the service says
  std::string Base;                     // upper case
  std::string Date;                     // the service's rate date, as sent
  std::map<std::string, double> Rates;  // units per one unit of Base; codes upper case
  std::optional<std::chrono::system_clock::time_point> FetchedAt;  // none: stale
};

// Reads and checks a rates document (a service reply or the cache file): an
// object whose "base" is a non-empty string, "date" a string, "rates" an object of
// finite positive numbers and "fetched_at", when present, an RFC 3339 time. Codes
// are upper-cased. A document without "rates" fails with "currency rates missing".
// With `skipped` (the cache file), a rate that is no finite positive number is left
// out and counted there instead of failing the document.
Expected<RateSnapshot> DecodeSnapshot(std::string_view json, std::size_t* skipped = nullptr);
// The cache file form: indented by two spaces, codes in ascending order.
std::string EncodeSnapshot(const RateSnapshot& snapshot);

// A recognised currency query. Codes are upper case; target is empty when the
// query names none; the amount is 1 when the query has none.
struct Query {
  std::string source;
  std::string target;
  double amount = 1;
};
std::optional<Query> ParseQuery(std::string_view query);

// "<config folder>/currency_rates.json", or the same name in the temporary folder
// when there is no config folder.
std::filesystem::path defaultCachePath();

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Options {
  std::string baseURL;              // empty: settings::RatesURL()
  std::filesystem::path cachePath;  // empty: defaultCachePath()
  Clock now;                        // empty: the system clock
  std::chrono::milliseconds timeout{5000};
};

class Provider final : public instant::Provider {
 public:
  static constexpr std::chrono::hours kMaxAge{12};

  explicit Provider(Options options = {});

  // No answer (and no error) for a query that is not about currencies or a
  // conversion the rates cannot make; an error only when no rates at all can be had.
  Expected<std::vector<Result>> Evaluate(std::string_view query) override;
  std::string_view TypeName() const override { return "currency.Provider"; }

 private:
  using SnapshotPtr = std::shared_ptr<const RateSnapshot>;

  Expected<SnapshotPtr> getRates();
  Expected<SnapshotPtr> refreshRates();
  bool isStale(const RateSnapshot& snapshot) const;
  Expected<RateSnapshot> fetchRemoteRates() const;
  // The cache file, read as every state file is (platform/state_file.h).
  Expected<RateSnapshot> loadSnapshotFromDiskLocked() QV_REQUIRES(mu_);
  Status saveSnapshotToDiskLocked(const RateSnapshot& snapshot) const QV_REQUIRES(mu_);

  const http::Client httpClient_;
  const std::string baseURL_;
  const std::filesystem::path cachePath_;
  const Clock now_;
  // False while an unreadable cache file could not be moved aside.
  bool cacheMayBeReplaced_ QV_GUARDED_BY(mu_) = true;

  // Held for writing across a whole refresh (file and network), so concurrent
  // queries wait for one refresh instead of starting their own.
  SharedMutex mu_;
  SnapshotPtr snapshot_ QV_GUARDED_BY(mu_);  // replaced whole, never modified
};

}  // namespace quorvane::instant::currency
