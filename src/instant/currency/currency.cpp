/*
 * Answers currency queries such as "10 usd to eur", "dollars in yen" or a bare "gbp" with one
 * result. Provider::Evaluate parses the text first, then obtains a rate snapshot, and finally
 * converts through the snapshot's base currency and formats the amounts. Snapshots come from
 * memory, then the cache file, then the rates service; an expired one is still used when fetching
 * fails. A published snapshot is immutable and held by shared pointer, so mu_ guards the pointer
 * and the cache state, not the conversions. The same JSON codec reads the service's reply and
 * reads and writes the cache file.
 */
#include "instant/currency/currency.h"

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/json.h"
#include "common/path_text.h"
#include "common/settings.h"
#include "instant/format.h"
#include "instant/text.h"
#include "platform/fs.h"
#include "platform/state_file.h"

namespace quorvane::instant::currency {
namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

// Caps both the service's reply and the cache file at 1 MiB.
constexpr size_t kMaxDocumentBytes = size_t{1} << 20;

// Keys must be lower case, because normalizeCurrency lowercases a word before looking it up. The
// views point at string literals; an entry built from a temporary string would dangle.
const std::unordered_map<std::string_view, std::string_view>& currencyAliases() {
  static const std::unordered_map<std::string_view, std::string_view> kAliases = {
      {"dollar", "USD"},   {"dollars", "USD"}, {"buck", "USD"},  {"bucks", "USD"},    {"loonie", "CAD"},
      {"kiwi", "NZD"},     {"euro", "EUR"},    {"euros", "EUR"}, {"pound", "GBP"},    {"pounds", "GBP"},
      {"sterling", "GBP"}, {"yen", "JPY"},     {"yuan", "CNY"},  {"renminbi", "CNY"}, {"rupee", "INR"},
      {"rupees", "INR"},   {"lira", "TRY"},    {"won", "KRW"},   {"peso", "MXN"},     {"pesos", "MXN"},
      {"franc", "CHF"},    {"francs", "CHF"},  {"krona", "SEK"}, {"krone", "NOK"},    {"ringgit", "MYR"},
      {"shekel", "ILS"},   {"shekels", "ILS"}, {"rand", "ZAR"},
  };
  return kAliases;
}

// Keys are upper-case codes. A code without an entry is still usable: formatCurrencyValue then
// writes the code after the number.
const std::unordered_map<std::string_view, std::string_view>& currencySymbols() {
  static const std::unordered_map<std::string_view, std::string_view> kSymbols = {
      {"AUD", "A$"},  {"CAD", "C$"}, {"CHF", "CHF"}, {"CNY", "¥"},   {"EUR", "€"},  {"GBP", "£"},
      {"HKD", "HK$"}, {"JPY", "¥"},  {"KRW", "₩"},   {"MXN", "MX$"}, {"NOK", "kr"}, {"NZD", "NZ$"},
      {"SEK", "kr"},  {"SGD", "S$"}, {"USD", "$"},   {"ZAR", "R"},
  };
  return kSymbols;
}

// ---- RFC 3339 times ----

std::string formatRFC3339(chr::system_clock::time_point t) {
  auto ns = chr::time_point_cast<chr::nanoseconds>(t);
  // Flooring, rather than truncating towards zero, keeps the time of day non-negative for instants
  // before 1970.
  auto day = chr::floor<chr::days>(ns);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss hms{ns - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (auto frac = hms.subseconds().count(); frac != 0) {
    // Nine padded digits keep the leading zeros: 120 ms gives "120000000", trimmed to ".12". The
    // fraction is not zero here, so the trimming loop stops at some digit before the string runs
    // empty.
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

// Reads exactly n decimal digits at pos. It gives nullopt when they would run past the end, and
// parseRFC3339 relies on this as its length check.
std::optional<int> digitsAt(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!IsAsciiDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "2024-05-01T10:00:00.123+02:00" or "...Z".
std::optional<chr::system_clock::time_point> parseRFC3339(std::string_view s) {
  auto year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  auto hour = digitsAt(s, 11, 2), minute = digitsAt(s, 14, 2), second = digitsAt(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // These indexes are in range because the seconds field was read from bytes 17 and 18, so the
  // text has at least 19 bytes.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year(*year), chr::month(static_cast<unsigned>(*month)),
                          chr::day(static_cast<unsigned>(*day))};
  // ok() refuses dates such as 30 February. A leap second written as :60 is refused as well.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 19;
  chr::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 100,000,000 ns, so ".123" adds 100,000,000 + 20,000,000 +
    // 3,000,000. After nine digits the scale reaches 0, and further digits are accepted but add
    // nothing.
    long long scale = 100000000;
    while (pos < s.size() && IsAsciiDigit(s[pos])) {
      frac += chr::nanoseconds((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  chr::minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    // For "+02:00" the hours start one byte after the sign and the minutes four bytes after it.
    // Both reads give nullopt on short text, which also covers a time with no zone at all.
    auto oh = digitsAt(s, pos + 1, 2), om = digitsAt(s, pos + 4, 2);
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-') || !oh || !om || s[pos + 3] != ':' || *oh > 23 ||
        *om > 59) {
      return std::nullopt;
    }
    offset = chr::hours(*oh) + chr::minutes(*om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos != s.size()) return std::nullopt;
  // Subtracting the offset gives UTC: 10:00 at +02:00 becomes 08:00. The sum stays in whole
  // seconds, where any four-digit year fits, until the range check below has passed.
  chr::sys_seconds at = chr::sys_days(ymd) + chr::hours(*hour) + chr::minutes(*minute) + chr::seconds(*second) - offset;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  static const chr::sys_seconds kEarliest = chr::ceil<chr::seconds>(chr::system_clock::time_point::min()) + 1s;
  // The one-second margin leaves room for the fraction, which is added after the check and is
  // always below one second.
  static const chr::sys_seconds kLatest = chr::floor<chr::seconds>(chr::system_clock::time_point::max()) - 1s;
  if (at < kEarliest || at > kLatest) return std::nullopt;
  return chr::time_point_cast<chr::system_clock::duration>(at) + frac;
}

// ---- queries ----

std::optional<double> parseAmount(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != ' ') s += c;
  }
  if (s.find(',') != std::string::npos) {
    // A lone comma is a decimal comma, so "1,5" is 1.5 and "1,234" is 1.234, not a thousand.
    if (s.find('.') == std::string::npos) {
      for (char& c : s) {
        if (c == ',') c = '.';  // decimal comma
      }
    } else {
      std::erase(s, ',');
    }
  }
  std::string_view v = s;
  // std::from_chars accepts a leading minus but not a plus.
  if (v.starts_with('+')) v.remove_prefix(1);
  double amount = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), amount);
  // The whole text must be consumed, and a number too large for a double is refused through ec.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return amount;
}

// Turns a word into an upper-case code. Names are looked up before the three-letter test because
// some are three letters long themselves: "yen" must become JPY, not pass as the code YEN.
std::optional<std::string> normalizeCurrency(std::string_view word) {
  std::string w = AsciiLower(TrimUnicodeSpace(word));
  if (w.empty()) return std::nullopt;
  if (auto it = currencyAliases().find(w); it != currencyAliases().end()) return std::string(it->second);
  std::string code = AsciiUpper(w);
  // Any three letters pass here; the rates decide whether the code is known.
  if (code.size() == 3 && std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; })) return code;
  return std::nullopt;
}

// ---- conversion ----

bool hasRate(std::string_view code, const RateSnapshot& s) {
  // The base counts as known even when the rate table has no entry for it.
  std::string c = AsciiUpper(code);
  return c == s.Base || s.Rates.contains(c);
}

// A rate is the number of units one unit of the base buys, so the source is divided out and the
// target multiplied in. With base EUR, USD 1.25 and GBP 0.8, 10 USD is 8 EUR and then 6.4 GBP.
// Gives nullopt when a needed rate is absent; equal codes return the amount without consulting the
// table.
std::optional<double> convertAmount(std::string_view fromCode, std::string_view toCode, const RateSnapshot& s,
                                    double amount) {
  std::string from = AsciiUpper(fromCode), to = AsciiUpper(toCode);
  if (from.empty() || to.empty()) return std::nullopt;
  if (from == to) return amount;
  if (from != s.Base) {
    auto it = s.Rates.find(from);
    if (it == s.Rates.end() || it->second == 0) return std::nullopt;
    amount /= it->second;
  }
  if (to == s.Base) return amount;
  auto it = s.Rates.find(to);
  if (it == s.Rates.end()) return std::nullopt;
  return amount * it->second;
}

// A requested target is returned unchecked; an unknown one drops out later, when convertAmount
// finds no rate. Otherwise the base, USD, EUR and GBP come first, without the source or repeats.
// With base EUR and source USD that gives EUR, GBP and one more from the table.
std::vector<std::string> determineTargets(const std::string& source, std::string_view target, const RateSnapshot& s) {
  if (!target.empty()) return {AsciiUpper(target)};
  std::vector<std::string> picked;
  auto taken = [&](const std::string& code) { return std::ranges::find(picked, code) != picked.end(); };
  for (std::string_view candidate :
       {std::string_view(s.Base), std::string_view("USD"), std::string_view("EUR"), std::string_view("GBP")}) {
    std::string code = AsciiUpper(candidate);
    if (code.empty() || code == source || taken(code)) continue;
    if (code == s.Base || hasRate(code, s)) picked.push_back(code);
  }
  for (const auto& [code, rate] : s.Rates) {
    // The limit of three applies only to this filling up; the preferred codes above can already
    // number four.
    if (picked.size() >= 3) break;
    if (code != source && !taken(code)) picked.push_back(code);
  }
  return picked;
}

// Only ASCII letters count, so the bytes of "€" or "₩" do not.
bool hasLetter(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return IsAsciiLetter(c); });
}

// Picks one of four layouts. For the number text 12: INR has no symbol and gives "12 INR"; CHF is
// its own symbol and gives "CHF 12"; a symbol with a letter gives "A$12"; a bare sign gives "¥12
// JPY", with the code because CNY uses the same sign.
std::string formatCurrencyValue(std::string_view codeText, double amount) {
  std::string code = AsciiUpper(codeText);
  std::string number = FormatNumber(4, amount);
  auto it = currencySymbols().find(code);
  if (it == currencySymbols().end()) return fmt::format("{} {}", number, code);
  std::string_view symbol = it->second;
  if (AsciiUpper(TrimUnicodeSpace(symbol)) == code) return fmt::format("{} {}", symbol, number);
  if (hasLetter(symbol)) return fmt::format("{}{}", symbol, number);
  return fmt::format("{}{} {}", symbol, number, code);
}

// The first target that converts becomes the title and the others become details after the unit
// rate. Missing rates are an error, while an unknown currency gives an empty answer, since any
// three-letter word can get this far.
Expected<std::vector<Result>> buildResults(std::string_view sourceText, std::string_view target, const RateSnapshot* s,
                                           double amount) {
  if (s == nullptr || s->Rates.empty()) return Fail("currency rates unavailable");
  std::string source = AsciiUpper(sourceText);
  if (source.empty()) return std::vector<Result>{};

  std::string primary;
  double primaryValue = 0;
  std::vector<Detail> others;
  for (const std::string& code : determineTargets(source, target, *s)) {
    auto value = convertAmount(source, code, *s, amount);
    if (!value) continue;
    std::string text = formatCurrencyValue(code, *value);
    if (primary.empty()) {
      primary = code;
      primaryValue = *value;
    } else {
      others.push_back({code, text, text});
    }
  }
  if (primary.empty()) return std::vector<Result>{};

  std::string title = formatCurrencyValue(primary, primaryValue);
  // The primary target has already converted once, and success does not depend on the amount, so
  // the fallback of 0 is not reached.
  std::string rateText =
      fmt::format("{} {}", FormatNumber(6, convertAmount(source, primary, *s, 1).value_or(0)), primary);
  Result r{
      .Type = std::string(kCurrency),
      .Title = title,
      .Subtitle = fmt::format("{} → {}", formatCurrencyValue(source, amount), title),
      .Value = title,
      .CopyValue = title,
      .Details = {{fmt::format("1 {}", source), rateText, rateText}},
      .Color = std::nullopt,
      .Metadata = {{"base", s->Base}, {"date", s->Date}},
  };
  for (auto& d : others) r.Details.push_back(std::move(d));
  return std::vector<Result>{std::move(r)};
}

Expected<RateSnapshot> invalid(std::string what) { return Fail("currency rates invalid", Error(std::move(what))); }

}  // namespace

// ---- snapshot documents ----

Expected<RateSnapshot> DecodeSnapshot(std::string_view text, std::size_t* skipped) {
  // The skipped pointer selects how strict decoding is. Without it one bad rate rejects the
  // document, as for a fetched reply; with it bad rates are counted and dropped, as for the cache
  // file. Base and rates are required, and a JSON null counts as an absent field.
  auto doc = ParseJson(text);
  if (!doc) return std::unexpected(doc.error());
  const Json& j = *doc;
  if (!j.is_object()) return invalid("not an object");
  auto field = [&](const char* key) -> const Json* {
    auto it = j.find(key);
    return (it == j.end() || it->is_null()) ? nullptr : &*it;
  };

  RateSnapshot s;
  if (const Json* amount = field("amount")) {
    if (!amount->is_number()) return invalid("amount is not a number");
    s.Amount = amount->get<double>();
  }
  const Json* base = field("base");
  if (base == nullptr || !base->is_string() || base->get_ref<const std::string&>().empty()) {
    return invalid("base is not a currency code");
  }
  // Codes are stored in upper case here and in the rate table, because the lookups uppercase what
  // they search for.
  s.Base = AsciiUpper(base->get_ref<const std::string&>());
  if (const Json* date = field("date")) {
    if (!date->is_string()) return invalid("date is not a string");
    s.Date = date->get<std::string>();
  }
  const Json* rates = field("rates");
  if (rates == nullptr) return Fail("currency rates missing");
  if (!rates->is_object()) return invalid("rates is not an object");
  for (const auto& [code, rate] : rates->items()) {
    double v = rate.is_number() ? rate.get<double>() : 0;
    // Admitting only finite, positive rates keeps convertAmount from dividing by zero.
    if (!rate.is_number() || !std::isfinite(v) || v <= 0) {
      if (skipped == nullptr) return invalid("rate of " + code + " is not a positive number");
      ++*skipped;
      continue;
    }
    s.Rates[AsciiUpper(code)] = v;
  }
  if (const Json* fetched = field("fetched_at")) {
    auto t = fetched->is_string() ? parseRFC3339(fetched->get_ref<const std::string&>()) : std::nullopt;
    if (!t) return invalid("fetched_at is not an RFC 3339 time");
    s.FetchedAt = t;
  }
  return s;
}

std::string EncodeSnapshot(const RateSnapshot& s) {
  OrderedJson rates = OrderedJson::object();
  for (const auto& [code, rate] : s.Rates) rates[code] = rate;
  OrderedJson j = {{"amount", s.Amount}, {"base", s.Base}, {"date", s.Date}, {"rates", std::move(rates)}};
  // Without a fetch time the field is left out, and the snapshot counts as stale when read back.
  if (s.FetchedAt) j["fetched_at"] = formatRFC3339(*s.FetchedAt);
  return DumpIndented(j);
}

// Tries the forms in turn: amount with optional target, pair, single word. The last two imply an
// amount of 1. An empty target tells determineTargets to choose. Once a form matches, a word that
// is no currency ends the parse.
std::optional<Query> ParseQuery(std::string_view query) {
  std::string_view q = TrimUnicodeSpace(query);
  if (q.empty()) return std::nullopt;
  // The patterns are static so that they are compiled once, not for each query.
  static const RE2 kAmountForm(
      R"((?i)^\s*([-+]?[0-9]+(?:[,.][0-9]+)?)\s*([a-z]{3,})\s*(?:\s*(?:to|in|->|=>)\s*([a-z]{3,}))?\s*$)");
  static const RE2 kPairForm(R"((?i)^\s*([a-z]{3,})\s*(?:to|in|->|=>)\s*([a-z]{3,})\s*$)");
  static const RE2 kSingleForm(R"((?i)^\s*([a-z]{3,})\s*$)");

  re2::StringPiece amountText, first, second;
  if (RE2::FullMatch(q, kAmountForm, &amountText, &first, &second)) {
    auto amount = parseAmount(amountText);
    auto source = normalizeCurrency(first);
    if (!amount || !source) return std::nullopt;
    Query out{*source, "", *amount};
    // The group is empty when the query named no target, as in "10 usd".
    if (!second.empty()) {
      auto target = normalizeCurrency(second);
      if (!target) return std::nullopt;
      out.target = *target;
    }
    return out;
  }
  if (RE2::FullMatch(q, kPairForm, &first, &second)) {
    auto source = normalizeCurrency(first), target = normalizeCurrency(second);
    if (!source || !target) return std::nullopt;
    return Query{*source, *target, 1};
  }
  if (RE2::FullMatch(q, kSingleForm, &first)) {
    auto source = normalizeCurrency(first);
    if (!source) return std::nullopt;
    return Query{*source, "", 1};
  }
  return std::nullopt;
}

std::filesystem::path defaultCachePath() {
  auto dir = platform::ConfigDir();
  if (dir && !dir->empty()) return *dir / "currency_rates.json";
  return platform::TempDir() / "currency_rates.json";
}

// ---- provider ----

namespace {
// Fetching appends "/v1/latest", so a trailing slash would double up.
std::string trimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
}  // namespace

// Empty options select the defaults; tests can pass their own clock to control expiry.
Provider::Provider(Options options)
    : httpClient_(http::ClientOptions{.timeout = options.timeout, .maxResponseBytes = kMaxDocumentBytes}),
      baseURL_(trimSlash(options.baseURL.empty() ? settings::RatesURL() : options.baseURL)),
      cachePath_(options.cachePath.empty() ? defaultCachePath() : options.cachePath),
      now_(options.now ? options.now : Clock([] { return chr::system_clock::now(); })) {}

Expected<std::vector<Result>> Provider::Evaluate(std::string_view query) {
  // Parsing comes first so that text that is no currency query touches neither the lock, the disk
  // nor the network.
  auto q = ParseQuery(query);
  if (!q) return std::vector<Result>{};
  auto rates = getRates();
  if (!rates) return std::unexpected(rates.error());
  return buildResults(q->source, q->target, rates->get(), q->amount);
}

// A snapshot without a fetch time is stale; one exactly kMaxAge old is still fresh.
bool Provider::isStale(const RateSnapshot& s) const {
  // Compared this way round, a fetch time centuries away cannot overflow.
  return !s.FetchedAt || *s.FetchedAt < now_() - kMaxAge;
}

Expected<Provider::SnapshotPtr> Provider::getRates() {
  SnapshotPtr current;
  {
    // The shared lock covers only the pointer copy; the copy keeps the snapshot alive even if a
    // refresh replaces it.
    SharedLock lock(mu_);
    current = snapshot_;
  }
  if (current && !isStale(*current)) return current;
  return refreshRates();
}

// Holds the lock through the disk read and the download, so concurrent queries wait for one
// refresh instead of each starting their own.
Expected<Provider::SnapshotPtr> Provider::refreshRates() {
  MutexLock lock(mu_);
  // Another query may have refreshed while this one waited for the lock.
  if (snapshot_ && !isStale(*snapshot_)) return snapshot_;
  // The disk is consulted only while memory holds nothing. A stale file is kept in snapshot_ too,
  // as the fallback if the fetch fails.
  if (!snapshot_) {
    if (auto loaded = loadSnapshotFromDiskLocked()) {
      snapshot_ = std::make_shared<const RateSnapshot>(std::move(*loaded));
      if (!isStale(*snapshot_)) return snapshot_;
    }
  }
  auto fetched = fetchRemoteRates();
  if (!fetched) {
    // Old rates are better than none.
    if (snapshot_) return snapshot_;
    return std::unexpected(fetched.error());
  }
  snapshot_ = std::make_shared<const RateSnapshot>(std::move(*fetched));
  (void)saveSnapshotToDiskLocked(*snapshot_);  // the next start simply fetches again
  return snapshot_;
}

Expected<RateSnapshot> Provider::fetchRemoteRates() const {
  auto res = httpClient_.Get(baseURL_ + "/v1/latest",
                             {{"Accept", "application/json"}, {"User-Agent", "quorvane/instant-currency"}});
  if (!res) return std::unexpected(res.error());
  if (res->status >= 400) return Fail("currency rates request failed: " + res->statusLine);
  auto snapshot = DecodeSnapshot(res->body);
  if (!snapshot) return snapshot;
  // Age is measured from the local clock at arrival, replacing any fetched_at in the reply.
  snapshot->FetchedAt = now_();
  return snapshot;
}

Expected<RateSnapshot> Provider::loadSnapshotFromDiskLocked() {
  if (cachePath_.empty()) return Fail("currency cache path unset");
  std::optional<RateSnapshot> loaded;
  platform::StateFileLoad load = platform::LoadStateFile(
      cachePath_, "currency rates",
      [&](std::string_view text) -> Expected<std::size_t> {
        std::size_t skipped = 0;
        auto snapshot = DecodeSnapshot(text, &skipped);
        if (!snapshot) return Fail(snapshot.error());
        loaded = std::move(*snapshot);
        return skipped;
      },
      platform::SystemEnv(), kMaxDocumentBytes);
  // Recorded even when loading fails, because saveSnapshotToDiskLocked consults it. refreshRates
  // loads before its first save, so the flag is set by then.
  cacheMayBeReplaced_ = load.MayReplace();
  if (load.error) return Fail(*load.error);
  // Loading can end with neither an error nor a snapshot; reporting failure sends refreshRates on
  // to the download.
  if (!loaded) return Fail("no cached currency rates");
  return std::move(*loaded);
}

Status Provider::saveSnapshotToDiskLocked(const RateSnapshot& s) const {
  // Not being allowed to write is not a failure: the rates simply stay in memory.
  if (cachePath_.empty() || !cacheMayBeReplaced_) return {};
  std::error_code ec;
  // A bare file name has no parent folder to create.
  if (auto dir = cachePath_.parent_path(); !dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail("create " + PathToUtf8(dir) + ": " + ec.message());
  }
  return platform::WriteFileAtomic(cachePath_, EncodeSnapshot(s), 0600);
}

}  // namespace quorvane::instant::currency
