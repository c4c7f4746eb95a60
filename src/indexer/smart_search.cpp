// The search run: a query over the index's slots — seeding by extension, narrowing
// by name, scoring in slot order with the early stop — and its answer, ranked and
// cached (FileIndex::SmartSearch).
#include "indexer/smart_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "common/utf8.h"
#include "indexer/file_index.h"
#include "indexer/slot_scan.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxResults = 100;          // returned by SmartSearch
constexpr size_t kNarrowAbove = 1000;        // candidates above which narrowing is tried
constexpr size_t kNarrowKeep = 5000;         // candidates a narrowing pass keeps
constexpr size_t kEarlyStopResults = 200;    // results after which scoring may stop...
constexpr double kEarlyStopScore = 20;       // ...once the newest scores above this
constexpr size_t kFilterOnlyResults = 1000;  // records listed for a query of filters alone
constexpr Clock::duration kSlowStep = std::chrono::milliseconds(200);
// Full scans score slots in blocks, with one bit per slot for the token tests.
constexpr std::uint32_t kBlock = 8192;
constexpr size_t kBlockWords = kBlock / 64;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Scored {
  std::uint32_t slot;
  Forgiveness used;  // what the record's grades needed
  double score;
};

// Which slots' lower-cased paths contain one text, remembered per slot for the
// length of a search, so that siblings and descendants share their ancestors'
// answers. A chained slot's path is its parent's path, a separator and its name,
// and names hold no separator; so the path holds the text when the parent's path
// does, or when
//  - the text has no separator: the slot's own name holds it (those names are
//    found by one scan of all names);
//  - otherwise: the name starts with the text's last element and the parent's
//    path ends with the part before the text's last separator.
class PathTextMemo {
 public:
  PathTextMemo(const RecordStore& store, std::string text)
      : store_(store),
        text_(std::move(text)),
        lastSeparator_(text_.rfind(store.Style().Separator())),
        contains_(std::make_unique<std::atomic<std::uint8_t>[]>(store.SlotCount())),
        endsWithHead_(lastSeparator_ == std::string::npos
                          ? nullptr
                          : std::make_unique<std::atomic<std::uint8_t>[]>(store.SlotCount())) {}

  bool Contains(std::uint32_t slot) const {
    return remembered(contains_[slot], [&] {
      const std::uint32_t parent = store_.ParentSlot(slot);
      if (parent == kNoSlot) {  // the top of a chain: its path is its own
        std::string path;
        store_.AppendLowerPath(path, slot);
        return FindSubstring(path, text_) != std::string_view::npos;
      }
      if (Contains(parent)) return true;
      if (lastSeparator_ == std::string::npos) return nameHolds(slot);
      return (tail().empty() || nameHolds(slot)) && endsWithHead(parent);
    });
  }

  // Whether any live slot's path can hold the text: a chain's top holds it, or a name
  // holds its end (after the right parent, when it has a separator). False lets a
  // full scan end before it starts — the usual answer while a path is being typed.
  bool CanMatchAny() const {
    if (lastSeparator_ != std::string::npos && tail().empty()) return true;
    for (std::uint32_t s : namesHolding()) {
      const std::uint32_t parent = store_.ParentSlot(s);
      if (store_.Live(s) && (parent == kNoSlot || lastSeparator_ == std::string::npos || endsWithHead(parent))) {
        if (parent != kNoSlot || Contains(s)) return true;
      }
    }
    for (std::uint32_t s = 0; s < store_.SlotCount(); ++s) {
      if (store_.ParentSlot(s) == kNoSlot && store_.Live(s) && Contains(s)) return true;
    }
    return false;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0, kNo = 1, kYes = 2;

  template <class Compute>
  static bool remembered(std::atomic<std::uint8_t>& known, Compute&& compute) {
    const std::uint8_t k = known.load(std::memory_order_relaxed);
    if (k != kUnknown) return k == kYes;
    const bool yes = compute();
    known.store(yes ? kYes : kNo, std::memory_order_relaxed);
    return yes;
  }

  // The text after its last separator (all of it when it has none).
  std::string_view tail() const {
    return lastSeparator_ == std::string::npos ? std::string_view(text_)
                                               : std::string_view(text_).substr(lastSeparator_ + 1);
  }

  // Whether the slot's own lower-cased name could hold the text's end: it contains
  // the whole text when there is no separator, else it starts with the tail.
  bool nameHolds(std::uint32_t slot) const {
    (void)namesHolding();
    return static_cast<bool>(holdsByName_[slot]);
  }

  // The slots of nameHolds, in slot order. One scan of the name arena answers for
  // every slot, so no name is read one by one.
  const std::vector<std::uint32_t>& namesHolding() const {
    std::call_once(namesFound_, [&] {
      holdsByName_.assign(store_.SlotCount(), false);
      const bool anywhere = lastSeparator_ == std::string::npos;
      store_.Names().ForEachContaining(NameForm::kLower, tail(), 0, store_.SlotCount(), [&](std::uint32_t s) {
        if (anywhere || store_.LowerName(s).starts_with(tail())) {
          holdsByName_[s] = true;
          nameHits_.push_back(s);
        }
        return true;
      });
    });
    return nameHits_;
  }

  // Whether the slot's lower-cased path ends with the text before its last separator.
  bool endsWithHead(std::uint32_t slot) const {
    return remembered(endsWithHead_[slot], [&] {
      const std::string_view head = std::string_view(text_).substr(0, lastSeparator_);
      const std::string_view name = store_.LowerName(slot);
      if (head.size() <= name.size()) return name.ends_with(head);
      std::string path;
      store_.AppendLowerPath(path, slot);
      return std::string_view(path).ends_with(head);
    });
  }

  const RecordStore& store_;
  const std::string text_;
  const size_t lastSeparator_;
  // Per slot, written by any scan thread; each answer is the same whoever finds it.
  std::unique_ptr<std::atomic<std::uint8_t>[]> contains_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> endsWithHead_;
  mutable std::once_flag namesFound_;
  mutable std::vector<bool> holdsByName_;        // written once, under namesFound_
  mutable std::vector<std::uint32_t> nameHits_;  // the slots set in holdsByName_, likewise
};

// A slot as FilterSet reads records.
struct SlotRecord {
  const RecordStore& store;
  std::uint32_t slot;
  const PathTextMemo* paths;  // the query's path filter, when it has one

  bool isDir() const { return store.IsDir(slot); }
  std::int64_t size() const { return store.Size(slot); }
  std::int64_t modTime() const { return store.ModTime(slot); }
  std::string_view lowerName() const { return store.LowerName(slot); }
  // FilterSet asks about its own path text, the one the memo was made for.
  bool lowerPathContains(std::string_view) const { return paths != nullptr && paths->Contains(slot); }
};

// Pieces of a token (characters t0..t(m-1), m >= 5) of which every string within one
// edit holds one. With the first difference at k: from k = 3 on, t0t1t2 is whole;
// at k = 2 a swap leaves t0t1t3 and every other edit t3..; at k = 1 a swap leaves
// t0t2t1 and every other edit t3..; at k = 0 every edit leaves t3... A long token
// needs only two: an edit at character h or later leaves t0..t(h-1) whole, one
// before it (a swap with h included) leaves everything after th. Each piece is one
// scan of the names, so the fewer, longer ones win where they can.
std::vector<std::string> typoPieces(std::u32string_view t) {
  auto text = [&](std::initializer_list<size_t> at) {
    std::string out;
    for (size_t c : at) AppendRune(out, t[c]);
    return out;
  };
  auto range = [&](size_t from, size_t to) {
    std::string out;
    for (size_t c = from; c < to; ++c) AppendRune(out, t[c]);
    return out;
  };
  const size_t m = t.size();
  if (m >= 7) {
    const size_t h = (m - 1) / 2;
    return {range(0, h), range(h + 1, m)};
  }
  return {range(0, 3), range(3, m), text({0, 1, 3}), text({0, 2, 1})};
}

// The stop rule of scoring: enough results, the newest of them a good one.
bool enoughScored(size_t results, double newest) { return results >= kEarlyStopResults && newest > kEarlyStopScore; }

}  // namespace

// One search over the index; the caller holds the index lock for reading.
class SearchRun {
 public:
  SearchRun(const FileIndex& index, const SearchQuery& q) QV_REQUIRES_SHARED(index.mu_)
      : q_(q),
        style_(index.style_),
        store_(index.tables_.store),
        pool_(index.pool_),
        filters_(q),
        folded_(index.tables_.folded),
        pathFilter_(q.PathFilter.empty()
                        ? nullptr
                        : std::make_unique<PathTextMemo>(index.tables_.store, LowerText(q.PathFilter))),
        now_(unixNow()),
        hasFilters_(q.HasFilters()) {
    prepareExtensions();
    for (size_t i = 0; i < q.Tokens.size(); ++i) tokens_.push_back(prepareToken(q, i));
  }

  // The records of a query without tokens that pass its filters, in slot order.
  std::vector<Scored> filtersOnly(size_t& scanned) {
    std::vector<Scored> results;
    scanned = store_.SlotCount();
    if (pathFilter_ && !pathFilter_->CanMatchAny()) return results;
    scanInOrder<std::uint32_t>(
        pool_, store_.SlotCount(),
        [&](std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out, auto&& stopRequested) {
          for (std::uint32_t s = begin; s < end && out.size() < kFilterOnlyResults; ++s) {
            if ((s & 1023) == 0 && stopRequested()) return;
            if (store_.Live(s) && passesFilters(s)) out.push_back(s);
          }
        },
        [&](std::uint32_t s) {
          results.push_back({s, Forgiveness::kNone, 1.0});
          if (results.size() < kFilterOnlyResults) return true;
          scanned = s + 1;
          return false;
        });
    return results;
  }

  // A query with tokens: seed by extension, narrow by name, then score.
  std::vector<Scored> withTokens(size_t& scanned) {
    Clock::time_point stage = Clock::now();
    const bool seeded = !q_.Extensions.empty();
    const size_t candidates = seeded ? countSeed() : store_.SlotCount();
    if (seeded)
      logSlow(stage, [&](auto elapsed) {
        log::Printf("[search] stage=seed candidates={} elapsed={}", candidates, log::Duration(elapsed));
      });

    // Few candidates among many slots: reading their names beats scanning all names.
    const bool sparse = seeded && candidates * 16 < store_.SlotCount();
    std::vector<std::uint32_t> kept;
    FirstToken first;
    if (candidates > kNarrowAbove) {
      stage = Clock::now();
      if (q_.Tokens.size() >= 2 && !q_.CombinedNorm.empty()) {
        kept = narrow(NameForm::kNorm, q_.CombinedNorm, seeded, sparse);
        logSlow(stage, [&](auto elapsed) {
          log::Printf("[search] stage=multi-narrow input={} output={} elapsed={}", candidates, kept.size(),
                      log::Duration(elapsed));
        });
      } else {
        const Token& t = tokens_[0];
        if (!sparse && !t.norm.empty() && t.text == t.norm) {
          kept = narrowThroughNorm(t.text, seeded, first.normHits);
          first.normHitsKnown = kept.empty();
        } else {
          kept = narrow(NameForm::kLower, t.text, seeded, sparse);
        }
        first.lowerAbsent = kept.empty();
        logSlow(stage, [&](auto elapsed) {
          log::Printf("[search] stage=single-narrow input={} output={} elapsed={}", candidates, kept.size(),
                      log::Duration(elapsed));
        });
      }
    }

    stage = Clock::now();
    std::vector<Scored> results;
    if (!kept.empty()) {
      scanned = kept.size();
      scoreKept(kept, Forgiveness::kNone, results);
    } else {
      scanned = candidates;
      scoreAll(seeded, Forgiveness::kNone, first, results);
    }
    logSlow(stage, [&](auto elapsed) {
      log::Printf("[search] stage=scoring candidates={} elapsed={}", scanned, log::Duration(elapsed));
    });
    // Narrowing that kept names holding the token ends the search as it did, even
    // when none of them passed: only a search that kept nothing forgives.
    if (results.empty() && kept.empty()) forgive(candidates, seeded, sparse, first, scanned, results);
    return results;
  }

 private:
  struct Token {
    std::string text;
    std::string norm;
    // The forgiving tests' filters: a name can hold the folded token only if its
    // lower-cased name does or it has a folded entry; and a word of the name can start
    // with a string one edit away only if the lower-cased name (when it is the folded
    // one) has at least typoMinBytes bytes and every letter of typoNeed but one.
    std::uint32_t typoNeed = 0;
    std::uint8_t typoMinBytes = 0;
    // And only if it holds one of a few pieces of the token, which one edit always
    // leaves (typoPieces).
    std::vector<std::string> typoPieces;
    // A fuzzy grade is possible only for lower-cased names of length [minBytes,
    // maxBytes] (saturated at 255, as the store keeps them) holding every letter of
    // `need`.
    bool fuzzy = false;
    std::uint8_t minBytes = 0;
    std::uint8_t maxBytes = 0;
    std::uint32_t need = 0;
  };

  static Token prepareToken(const SearchQuery& q, size_t i) {
    Token t;
    t.text = q.Tokens[i];
    t.norm = i < q.TokenNorms.size() ? q.TokenNorms[i] : normalizeString(t.text);
    // fuzzyMatch gives k/n (k characters of the token found in order, n the name's
    // bytes, n >= token bytes): above 0.7 only when the first k > 0.7 x token bytes
    // characters are found, which needs a name shorter than token bytes / 0.7.
    const size_t bytes = t.text.size();
    const auto k = static_cast<size_t>(std::floor(0.7 * static_cast<double>(bytes) - 1e-6)) + 1;
    size_t chars = 0;
    t.fuzzy = true;
    for (size_t at = 0; at < bytes && chars < k; ++chars) {
      const Rune r = DecodeRune(t.text, at);
      at += r.length;
      if (r.code > 0xFF) t.fuzzy = false;  // never equals a byte of the name
      t.need |= LetterBit(static_cast<unsigned char>(r.code));
    }
    t.fuzzy = t.fuzzy && chars == k;
    t.minBytes = static_cast<std::uint8_t>(std::min<size_t>(bytes, 255));
    t.maxBytes = static_cast<std::uint8_t>(std::min<size_t>(bytes * 10 / 7 + 1, 255));
    return t;
  }

  // What single-token narrowing learnt, for the full scan that follows when it kept
  // nothing: no candidate's name contains the token, and possibly every candidate
  // whose normalised name contains it.
  struct FirstToken {
    bool lowerAbsent = false;
    bool normHitsKnown = false;
    std::vector<std::uint32_t> normHits;  // ascending
  };

  // Nothing answered plainly, after every candidate was scored: a pass that forgives
  // accents and, when that finds nothing either, one that forgives a typo too. The
  // first narrows by the folded first token as the plain pass narrows by the token;
  // the second scores every candidate and runs only for a token long enough for the
  // typo test.
  void forgive(size_t candidates, bool seeded, bool sparse, const FirstToken& first, size_t& scanned,
               std::vector<Scored>& results) {
    foldedTokens_.emplace(q_);
    bool anyTypo = false;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const FoldedTokens::Token& f = foldedTokens_->tokens[i];
      anyTypo = anyTypo || !f.runes.empty();
      if (f.runes.empty()) continue;
      Token& t = tokens_[i];
      size_t widest = 1;
      for (char32_t c : f.runes) widest = std::max<size_t>(widest, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
      for (char c : f.text) t.typoNeed |= LetterBit(static_cast<unsigned char>(c));
      t.typoMinBytes = static_cast<std::uint8_t>(std::min<size_t>(f.text.size() - widest, 255));
      t.typoPieces = typoPieces(f.runes);
    }
    const Clock::time_point stage = Clock::now();
    const std::string& firstFolded = foldedTokens_->tokens[0].text;
    if (candidates <= kNarrowAbove) {
      scanned = candidates;
      scoreAll(seeded, Forgiveness::kAccents, first, results);
    } else if (!firstFolded.empty()) {
      // A token that is its own folded form is in no lower-cased name when plain
      // narrowing kept nothing for it: then only the folded names need reading.
      const bool lowerAbsent = first.lowerAbsent && firstFolded == tokens_[0].text;
      const std::vector<std::uint32_t> kept = narrowFolded(firstFolded, seeded, sparse, lowerAbsent);
      if (!kept.empty()) {
        scanned = kept.size();
        scoreKept(kept, Forgiveness::kAccents, results);
      }
    }
    logSlow(stage, [&](auto elapsed) {
      log::Printf("[search] stage=accents candidates={} elapsed={}", scanned, log::Duration(elapsed));
    });
    if (!results.empty() || !anyTypo) return;
    const Clock::time_point typoStage = Clock::now();
    scanned = candidates;
    scoreAll(seeded, Forgiveness::kOneTypo, first, results);
    logSlow(typoStage, [&](auto elapsed) {
      log::Printf("[search] stage=typo candidates={} elapsed={}", scanned, log::Duration(elapsed));
    });
  }

  // Scores the kept candidates in order, with the early stop.
  void scoreKept(const std::vector<std::uint32_t>& kept, Forgiveness level, std::vector<Scored>& results) const {
    std::string scratch;
    for (std::uint32_t s : kept) {
      if (!passesFilters(s)) continue;
      const Grades g = scoreSlot(s, level, scratch);
      if (g.total <= 0) continue;
      results.push_back({s, g.used, g.total});
      if (enoughScored(results.size(), g.total)) break;
    }
  }

  // The first kNarrowKeep candidates, in slot order, whose folded name contains the
  // folded text: a slot without a folded entry by its lower-cased name (unless
  // `lowerAbsent` says none holds it), one with an entry by the entry.
  std::vector<std::uint32_t> narrowFolded(std::string_view text, bool seeded, bool sparse, bool lowerAbsent) {
    std::vector<std::uint32_t> kept;
    scanInOrder<std::uint32_t>(
        pool_, store_.SlotCount(),
        [&](std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out, auto&& stopRequested) {
          std::vector<std::uint32_t> byEntry;
          folded_.ForEach(begin, end, [&](std::uint32_t s, std::string_view f) {
            if (isCandidate(s, seeded) && FindSubstring(f, text) != std::string_view::npos) byEntry.push_back(s);
            return true;
          });
          if (lowerAbsent) {
            out = std::move(byEntry);
            return;
          }
          std::vector<std::uint32_t> byLower =
              narrowRange(NameForm::kLower, text, seeded, sparse, begin, end, stopRequested);
          std::erase_if(byLower, [&](std::uint32_t s) { return folded_.Find(s).has_value(); });
          std::merge(byLower.begin(), byLower.end(), byEntry.begin(), byEntry.end(), std::back_inserter(out));
          if (out.size() > kNarrowKeep) out.resize(kNarrowKeep);
        },
        [&](std::uint32_t s) {
          kept.push_back(s);
          return kept.size() < kNarrowKeep;
        });
    return kept;
  }

  enum ExtensionMatch : std::uint8_t { kNo, kYes, kCheckText };

  template <class Log>
  static void logSlow(Clock::time_point since, Log&& log) {
    const Clock::duration elapsed = Clock::now() - since;
    if (elapsed > kSlowStep) log(elapsed);
  }

  // Which extension ids can end with a wanted extension: a wanted ".pdf" is exactly
  // the id of ".pdf"; a wanted ".tar.gz" needs the id of ".gz" and a text check.
  void prepareExtensions() {
    if (q_.Extensions.empty()) return;
    extensionMatch_.assign(store_.ExtensionIdCount(), kNo);
    extensionMatch_[RecordStore::kUnindexedExtension] = kCheckText;
    for (const std::string& e : q_.Extensions) {
      const size_t dot = e.rfind('.');
      const std::string_view last = dot == std::string::npos ? std::string_view() : std::string_view(e).substr(dot);
      if (last.empty() || std::any_of(last.begin(), last.end(), [&](char c) { return style_.IsSeparator(c); })) {
        std::fill(extensionMatch_.begin(), extensionMatch_.end(), kCheckText);
        return;
      }
      if (const std::optional<std::uint16_t> id = store_.FindExtension(last)) {
        std::uint8_t& m = extensionMatch_[*id];
        if (m != kYes) m = last.size() == e.size() ? kYes : kCheckText;
      }
    }
  }

  bool extensionMatches(std::uint32_t s) const {
    switch (extensionMatch_[store_.ExtensionId(s)]) {
      case kYes:
        return true;
      case kCheckText: {
        const std::string_view name = store_.LowerName(s);
        return std::any_of(q_.Extensions.begin(), q_.Extensions.end(),
                           [&](const std::string& e) { return name.ends_with(e); });
      }
      default:
        return false;
    }
  }

  size_t countSeed() const {
    size_t count = 0;
    bool scan = false;
    for (size_t id = 0; id < extensionMatch_.size(); ++id) {
      if (extensionMatch_[id] == kYes) count += store_.ExtensionLiveCount(static_cast<std::uint16_t>(id));
      if (extensionMatch_[id] == kCheckText && store_.ExtensionLiveCount(static_cast<std::uint16_t>(id)) > 0)
        scan = true;
    }
    if (!scan) return count;
    count = 0;
    for (std::uint32_t s = 0; s < store_.SlotCount(); ++s) count += store_.Live(s) && extensionMatches(s);
    return count;
  }

  bool isCandidate(std::uint32_t s, bool seeded) const { return store_.Live(s) && (!seeded || extensionMatches(s)); }

  bool passesFilters(std::uint32_t s) const {
    if (!hasFilters_) return true;
    // The extension test of the filters, answered by the extension id first.
    if (!q_.Extensions.empty() && !extensionMatches(s)) return false;
    return filters_.Matches(SlotRecord{store_, s, pathFilter_.get()});
  }

  // Single-token narrowing for a token that is its own normal form: names holding
  // it are among the normalised names holding it, so one scan of the normalised
  // names finds both, and `normHits` gets every candidate of the second kind when
  // no candidate is of the first.
  std::vector<std::uint32_t> narrowThroughNorm(std::string_view token, bool seeded,
                                               std::vector<std::uint32_t>& normHits) {
    struct Hit {
      std::uint32_t slot;
      bool inName;
    };
    std::vector<std::uint32_t> kept;
    scanInOrder<Hit>(
        pool_, store_.SlotCount(),
        [&](std::uint32_t begin, std::uint32_t end, std::vector<Hit>& out, auto&& stopRequested) {
          size_t inName = 0;
          store_.Names().ForEachContaining(NameForm::kNorm, token, begin, end, [&](std::uint32_t s) {
            if (!isCandidate(s, seeded)) return true;
            const NameStore& names = store_.Names();
            const bool hit = names.LowerIsNormal(s) ||
                             FindSubstring(names.Get(NameForm::kLower, s), token) != std::string_view::npos;
            out.push_back({s, hit});
            inName += hit;
            return inName < kNarrowKeep && ((out.size() & 255) != 0 || !stopRequested());
          });
        },
        [&](Hit h) {
          if (h.inName) kept.push_back(h.slot);
          if (kept.empty()) normHits.push_back(h.slot);
          return kept.size() < kNarrowKeep;
        });
    return kept;
  }

  // The first kNarrowKeep candidates, in slot order, whose name in `form` contains
  // needle. When `sparse`, the few candidates' names are read one by one instead of
  // scanning every name.
  std::vector<std::uint32_t> narrow(NameForm form, std::string_view needle, bool seeded, bool sparse) {
    std::vector<std::uint32_t> kept;
    scanInOrder<std::uint32_t>(
        pool_, store_.SlotCount(),
        [&](std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out, auto&& stopRequested) {
          out = narrowRange(form, needle, seeded, sparse, begin, end, stopRequested);
        },
        [&](std::uint32_t s) {
          kept.push_back(s);
          return kept.size() < kNarrowKeep;
        });
    return kept;
  }

  // narrow's work on the slots of [begin, end): at most kNarrowKeep of them.
  template <class StopRequested>
  std::vector<std::uint32_t> narrowRange(NameForm form, std::string_view needle, bool seeded, bool sparse,
                                         std::uint32_t begin, std::uint32_t end, StopRequested&& stopRequested) const {
    std::vector<std::uint32_t> out;
    if (!sparse) {
      store_.Names().ForEachContaining(form, needle, begin, end, [&](std::uint32_t s) {
        if (isCandidate(s, seeded)) out.push_back(s);
        return out.size() < kNarrowKeep && ((out.size() & 255) != 0 || !stopRequested());
      });
      return out;
    }
    for (std::uint32_t block = begin; block < end && out.size() < kNarrowKeep; block += kBlock) {
      if (stopRequested()) return out;
      BlockBits candidates = candidateBits(block, std::min(end, block + kBlock), seeded);
      forEachReadAhead(block, candidates, form, [&](std::uint32_t s, std::string_view name) {
        if (FindSubstring(name, needle) != std::string_view::npos) out.push_back(s);
        return out.size() < kNarrowKeep;
      });
    }
    return out;
  }

  // The slot's score (0: no result) and what its grades needed, forgiving up to `level`.
  Grades scoreSlot(std::uint32_t s, Forgiveness level, std::string& scratch) const {
    const std::string_view ext = store_.LowerExtension(s);
    const std::string_view lower = store_.LowerName(s);
    std::optional<Grades> grades;
    if (level == Forgiveness::kNone) {
      if (const std::optional<double> total = gradeName(q_, lower, store_.NormName(s), ext)) grades = Grades{*total};
    } else {
      grades =
          gradeForgiving(q_, *foldedTokens_, level, lower, store_.NormName(s), folded_.Find(s).value_or(lower), ext);
    }
    if (!grades) return {};
    const PathMetrics m = store_.Metrics(s);
    RecordFacts facts{
        ext,  store_.Name(s).size(), store_.IsDir(s), store_.Attributes(s), store_.ModTime(s), m.bytes, m.separators,
        false};
    if (ext == style_.ShortcutExtension()) {
      scratch.clear();
      store_.AppendLowerPath(scratch, s);
      facts.inRecentItems = FindSubstring(scratch, style_.RecentItemsMarker()) != std::string_view::npos;
    }
    return {addBonuses(grades->total, facts, style_, now_), grades->used};
  }

  using BlockBits = std::array<std::uint64_t, kBlockWords>;

  // Scores every candidate slot in order, forgiving up to `level`, until enough are
  // scored. Per block of slots, a bitmap per token marks the slots that token grades
  // above 0; only slots marked for every token are scored.
  void scoreAll(bool seeded, Forgiveness level, const FirstToken& first, std::vector<Scored>& results) {
    auto enough = [](const std::vector<Scored>& r, double newest) { return enoughScored(r.size(), newest); };
    // Forgiving follows a plain scan of every candidate that found nothing: for a
    // single token, a slot its plain tests grade fails the filters or the exact test,
    // now as then, so only the forgiving tests can make a result.
    const bool forgivingOnly = level != Forgiveness::kNone && tokens_.size() == 1;
    scanInOrder<Scored>(
        pool_, store_.SlotCount(),
        [&](std::uint32_t begin, std::uint32_t end, std::vector<Scored>& out, auto&& stopRequested) {
          std::string scratch;
          BlockBits may;
          BlockBits bits;
          for (std::uint32_t block = begin; block < end; block += kBlock) {
            if (stopRequested()) return;
            const std::uint32_t blockEnd = std::min(end, block + kBlock);
            may = candidateBits(block, blockEnd, seeded);
            for (size_t i = 0; i < tokens_.size(); ++i) {
              const Token& t = tokens_[i];
              if (t.norm.empty()) continue;  // every name starts with the empty normal form
              size_t left = 0;
              for (std::uint64_t w : may) left += static_cast<size_t>(std::popcount(w));
              if (left == 0) break;
              if (left < kBlock / 32) {
                // Few slots left: test their names one by one.
                forEachReadAhead(block, may, NameForm::kLower, [&](std::uint32_t s, std::string_view name) {
                  if (!tokenGrades(i, level, s, name)) {
                    may[(s - block) >> 6] &= ~(std::uint64_t{1} << ((s - block) & 63));
                  }
                  return true;
                });
                continue;
              }
              if (forgivingOnly) {
                bits.fill(0);
              } else {
                markPossible(t, block, blockEnd, i == 0 ? &first : nullptr, bits);
              }
              if (level != Forgiveness::kNone) markForgivable(i, level, block, blockEnd, bits);
              for (size_t w = 0; w < may.size(); ++w) may[w] &= bits[w];
            }
            for (size_t w = 0; w < may.size(); ++w) {
              for (std::uint64_t word = may[w]; word != 0; word &= word - 1) {
                const std::uint32_t s = block + static_cast<std::uint32_t>(w * 64 + std::countr_zero(word));
                if (s >= blockEnd) break;
                if (!passesFilters(s)) continue;
                const Grades g = scoreSlot(s, level, scratch);
                if (g.total <= 0) continue;
                out.push_back({s, g.used, g.total});
                if (enough(out, g.total)) return;
              }
            }
          }
        },
        [&](Scored item) {
          results.push_back(item);
          return !enough(results, item.score);
        });
  }

  // The candidate slots of [begin, end) as bits.
  BlockBits candidateBits(std::uint32_t begin, std::uint32_t end, bool seeded) const {
    BlockBits bits{};
    for (std::uint32_t s = begin; s < end; ++s) {
      bits[(s - begin) >> 6] |= static_cast<std::uint64_t>(isCandidate(s, seeded)) << ((s - begin) & 63);
    }
    return bits;
  }

  // Calls visit(slot, name in `form`) for the slots whose bits are set, in order,
  // until visit returns false. Names are requested a few slots ahead: these reads
  // mostly miss the processor caches.
  template <class Visit>
  void forEachReadAhead(std::uint32_t begin, const BlockBits& bits, NameForm form, Visit&& visit) const {
    constexpr size_t kAhead = 16;
    const NameStore& names = store_.Names();
    std::uint32_t pending[kAhead];
    std::string_view pendingNames[kAhead];
    size_t count = 0;
    auto flush = [&] {
      for (size_t i = 0; i < count; ++i) {
        if (!visit(pending[i], pendingNames[i])) return false;
      }
      count = 0;
      return true;
    };
    for (size_t w = 0; w < bits.size(); ++w) {
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        const std::uint32_t s = begin + static_cast<std::uint32_t>(w * 64 + std::countr_zero(word));
        pendingNames[count] = names.Get(form, s);
        __builtin_prefetch(pendingNames[count].data());
        pending[count++] = s;
        if (count == kAhead && !flush()) return;
      }
    }
    flush();
  }

  // Whether token i may grade the slot (lower-cased name `lower`) above 0, forgiving
  // up to `level`.
  bool tokenGrades(size_t i, Forgiveness level, std::uint32_t s, std::string_view lower) const {
    const Token& t = tokens_[i];
    if (FindSubstring(lower, t.text) != std::string_view::npos ||
        FindSubstring(store_.NormName(s), t.norm) != std::string_view::npos || matchesAcronym(lower, t.text) ||
        (t.fuzzy && lower.size() >= t.text.size() && fuzzyMatch(lower, t.text) > 0.7)) {
      return true;
    }
    return level != Forgiveness::kNone && forgivable(foldedTokens_->tokens[i], level, folded_.Find(s).value_or(lower));
  }

  // Whether a forgiving test of the folded token may hold for the folded name.
  static bool forgivable(const FoldedTokens::Token& f, Forgiveness level, std::string_view folded) {
    if (f.text.empty()) return false;
    return FindSubstring(folded, f.text) != std::string_view::npos ||
           (level == Forgiveness::kOneTypo && !f.runes.empty() && matchesWithOneTypo(folded, f.runes));
  }

  // Adds to `bits` the slots of [begin, end) that a forgiving test of token i may
  // grade: names whose folded form may contain the folded token, and, for the typo
  // test, names whose summaries allow a word one edit away. Slots with a folded entry
  // are decided by it.
  void markForgivable(size_t i, Forgiveness level, std::uint32_t begin, std::uint32_t end, BlockBits& bits) const {
    const Token& t = tokens_[i];
    const FoldedTokens::Token& f = foldedTokens_->tokens[i];
    if (f.text.empty()) return;
    auto mark = [&](std::uint32_t s) {
      bits[(s - begin) >> 6] |= std::uint64_t{1} << ((s - begin) & 63);
      return true;
    };
    const NameStore& names = store_.Names();
    // A folded token equal to the token is already looked for in the lower-cased names.
    if (f.text != t.text) names.ForEachContaining(NameForm::kLower, f.text, begin, end, mark);
    if (level == Forgiveness::kOneTypo && !f.runes.empty()) {
      // Every letter of the token but one: each letter in turn may be the missing one.
      BlockBits selected{};
      for (std::uint32_t rest = t.typoNeed; rest != 0; rest &= rest - 1) {
        const std::uint32_t without = t.typoNeed & ~(rest & (0u - rest));
        selectSlots(names.LetterMasks() + begin, without, without, names.LowerLengths() + begin, t.typoMinBytes, 255,
                    end - begin, selected.data());
      }
      BlockBits some{};
      for (const std::string& piece : t.typoPieces) {
        names.ForEachContaining(NameForm::kLower, piece, begin, end, [&](std::uint32_t s) {
          some[(s - begin) >> 6] |= std::uint64_t{1} << ((s - begin) & 63);
          return true;
        });
      }
      for (size_t w = 0; w < selected.size(); ++w) selected[w] &= some[w] & ~bits[w];
      forEachReadAhead(begin, selected, NameForm::kLower, [&](std::uint32_t s, std::string_view name) {
        if (matchesWithOneTypo(name, f.runes)) mark(s);
        return true;
      });
    }
    folded_.ForEach(begin, end, [&](std::uint32_t s, std::string_view folded) {
      if (forgivable(f, level, folded)) mark(s);
      return true;
    });
  }

  // Marks the slots of [begin, end) that token t grades above 0: the name contains
  // it, the normalised name contains its normal form, the acronym test holds, or
  // the fuzzy match exceeds 0.7. What narrowing learnt about the first token
  // (`known`) spares scans; the per-slot summaries pick the few names worth the
  // last two tests. The token's normal form is not empty.
  void markPossible(const Token& t, std::uint32_t begin, std::uint32_t end, const FirstToken* known,
                    BlockBits& bits) const {
    bits.fill(0);
    auto mark = [&](std::uint32_t s) {
      bits[(s - begin) >> 6] |= std::uint64_t{1} << ((s - begin) & 63);
      return true;
    };
    const NameStore& names = store_.Names();
    // A token of only a-z, 0-9 and "." is its own normal form; where the name holds
    // it, the normalised name holds it too.
    if (t.text != t.norm && (known == nullptr || !known->lowerAbsent)) {
      names.ForEachContaining(NameForm::kLower, t.text, begin, end, mark);
    }
    if (known != nullptr && known->normHitsKnown) {
      const std::vector<std::uint32_t>& hits = known->normHits;
      for (auto it = std::lower_bound(hits.begin(), hits.end(), begin); it != hits.end() && *it < end; ++it) mark(*it);
    } else {
      names.ForEachContaining(NameForm::kNorm, t.norm, begin, end, mark);
    }
    // The remaining tests read names: only of the slots the summaries let through.
    BlockBits selected;
    auto considerSelected = [&](auto&& test) {
      for (size_t w = 0; w < selected.size(); ++w) selected[w] &= ~bits[w];
      forEachReadAhead(begin, selected, NameForm::kLower, [&](std::uint32_t s, std::string_view name) {
        if (test(name)) mark(s);
        return true;
      });
    };
    if (t.text.size() >= 2) {
      // The acronym must start with the token: compare up to four bytes at once.
      std::uint32_t want = 0;
      std::uint32_t mask = 0;
      for (size_t b = 0; b < 4 && b < t.text.size(); ++b) {
        want |= static_cast<std::uint32_t>(static_cast<unsigned char>(t.text[b])) << (8 * b);
        mask |= 0xFFu << (8 * b);
      }
      selected.fill(0);
      selectSlots(names.AcronymPrefixes() + begin, mask, want, nullptr, 0, 0, end - begin, selected.data());
      considerSelected([&](std::string_view name) { return matchesAcronym(name, t.text); });
    }
    if (t.fuzzy) {
      selected.fill(0);
      selectSlots(names.LetterMasks() + begin, t.need, t.need, names.LowerLengths() + begin, t.minBytes, t.maxBytes,
                  end - begin, selected.data());
      considerSelected([&](std::string_view name) { return fuzzyMatch(name, t.text) > 0.7; });
    }
  }

  const SearchQuery& q_;
  const PathStyle& style_;
  const RecordStore& store_;
  ScanPool& pool_;
  const FilterSet filters_;
  const FoldedNames& folded_;
  std::optional<FoldedTokens> foldedTokens_;  // made once forgiving begins
  const std::unique_ptr<PathTextMemo> pathFilter_;
  const std::int64_t now_;
  const bool hasFilters_;
  std::vector<Token> tokens_;
  std::vector<std::uint8_t> extensionMatch_;  // by extension id
};

namespace {

// The query as the log shows it: pasted text may be long or secret, so only its start.
std::string loggedQuery(std::string_view text) {
  constexpr size_t kLoggedBytes = 64;
  if (text.size() <= kLoggedBytes) return log::Quote(text);
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + DecodeRune(text, end).length;
    if (next > kLoggedBytes) break;
    end = next;
  }
  return log::Quote(std::string(text.substr(0, end)) + "…");
}

}  // namespace

std::vector<FileInfo> FileIndex::SmartSearch(std::string_view text) {
  if (text.empty()) return {};
  const Clock::time_point start = Clock::now();
  if (std::optional<std::vector<FileInfo>> hit = searchCache_.Get(text)) {
    log::Printf("[search] cache hit query={} results={}", loggedQuery(text), hit->size());
    return std::move(*hit);
  }
  const SearchQuery q = ParseQuery(text, style_);
  const bool hasFilters = q.HasFilters();
  log::Printf("[search] start query={} tokens={} hasFilters={}", loggedQuery(text), q.Tokens.size(),
              log::Bool(hasFilters));

  const Clock::time_point waitStart = Clock::now();
  SharedLock lock(mu_);
  if (const Clock::duration waited = Clock::now() - waitStart; waited > kSlowStep) {
    log::Printf("[search] lock wait query={} waited={}", loggedQuery(text), log::Duration(waited));
  }
  if (q.Tokens.empty() && !hasFilters) return {};

  SearchRun run(*this, q);
  size_t scanned = 0;
  std::vector<Scored> scored = q.Tokens.empty() ? run.filtersOnly(scanned) : run.withTokens(scanned);
  // Stable, so that equal scores keep slot order and answers repeat exactly.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (scored.size() > kMaxResults) scored.resize(kMaxResults);
  std::vector<FileInfo> results;
  results.reserve(scored.size());
  for (const Scored& s : scored) {
    results.push_back(tables_.store.Record(s.slot));
    results.back().MatchedBy = s.used;
  }
  searchCache_.Put(text, results);
  log::Printf("[search] finished query={} tokens={} scanned={} results={} duration={}", loggedQuery(text),
              q.Tokens.size(), scanned, results.size(), log::Duration(Clock::now() - start));
  return results;
}

}  // namespace quorvane::indexer
