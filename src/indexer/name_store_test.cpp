/*
 * Checks the name store against plain strings: the three forms read back, memory use, and which
 * slots a search reports. The smaller tests pin down single cases such as name borders, long names
 * and trimmed room. The last one applies random appends and renames to a store and to a vector of
 * names side by side, then compares searches with a direct look through that vector. Searches go
 * through the containing helper where the list of slots matters.
 */
#include "indexer/name_store.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <gtest/gtest.h>

namespace quorvane::indexer {
namespace {

std::vector<std::uint32_t> containing(const NameStore& s, NameForm form, std::string_view needle, std::uint32_t begin,
                                      std::uint32_t end, size_t limit = SIZE_MAX) {
  std::vector<std::uint32_t> out;
  s.ForEachContaining(form, needle, begin, end, [&](std::uint32_t slot) {
    out.push_back(slot);
    // Returning false on reaching the limit stops the scan, so a small limit also tests that
    // ForEachContaining ends early.
    return out.size() < limit;
  });
  return out;
}

TEST(NameStore, KeepsThreeFormsOfEachName) {
  NameStore s;
  s.Reset(2, 32);
  s.Append("My-Report_2024.PDF");
  s.Append("Übersicht");
  EXPECT_EQ(s.Get(NameForm::kOriginal, 0), "My-Report_2024.PDF");
  EXPECT_EQ(s.Get(NameForm::kLower, 0), "my-report_2024.pdf");
  EXPECT_EQ(s.Get(NameForm::kNorm, 0), "myreport2024.pdf");
  EXPECT_EQ(s.Get(NameForm::kLower, 1), "übersicht");
  // Both UTF-8 bytes of the "ü" are dropped by normalising, not replaced by a "u".
  EXPECT_EQ(s.Get(NameForm::kNorm, 1), "bersicht");
}

// A name that is already lower-case is stored once; every form still reads back,
// mixed with names that are not, before and after compaction.
TEST(NameStore, LowerCaseNamesAreStoredOnce) {
  std::vector<std::string> lower;
  std::vector<std::string> capitalised;
  size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) {
    lower.push_back("report-" + std::to_string(i) + ".pdf");
    capitalised.push_back("Report-" + std::to_string(i) + ".pdf");
    bytes += lower.back().size();
  }
  const auto filled = [](const std::vector<std::string>& names) {
    NameStore s;
    // Zero bytes are announced, so the arenas have to grow while the names are added.
    s.Reset(names.size(), 0);
    for (const std::string& n : names) s.Append(n);
    return s;
  };
  // The "-" puts the names of both stores in the lower-cased arena. Only the capitalised ones need
  // the original arena as well, which costs at least their length again.
  EXPECT_GE(filled(capitalised).MemoryBytes(), filled(lower).MemoryBytes() + bytes);

  // Covers the ways a name can be stored: "readme.md" in the normalised arena alone, "README.md"
  // also in the original one, "a b" also in the lower-cased one, and "A B" in all three. The empty
  // name still takes a slot.
  std::vector<std::string> mixed = {"readme.md", "README.md", "", "Übersicht", "übersicht", "a b", "A B"};
  NameStore s = filled(mixed);
  const auto expectNames = [&](const char* when) {
    for (std::uint32_t slot = 0; slot < mixed.size(); ++slot) {
      EXPECT_EQ(s.Get(NameForm::kOriginal, slot), mixed[slot]) << slot << " " << when;
      EXPECT_EQ(s.Get(NameForm::kLower, slot), LowerText(mixed[slot])) << slot << " " << when;
    }
  };
  expectNames("packed");
  // Slot 0 gains a capital and slot 1 loses its capitals, so compaction must add an original entry
  // for one and drop it for the other.
  mixed[0] = "Readme.md";
  mixed[1] = "readme.md";
  s.Assign(0, mixed[0]);
  s.Assign(1, mixed[1]);
  expectNames("renamed");
  s.Compact();
  expectNames("compacted");
}

// Room reserved for more names than came is given back, and the names stay.
TEST(NameStore, ShrinkToFitGivesBackUnusedRoom) {
  NameStore s;
  s.Reset(1000, 100000);
  for (const char* n : {"Alpha.txt", "beta", "Gamma-Ray"}) s.Append(n);
  const size_t reserved = s.MemoryBytes();
  s.ShrinkToFit();
  // Each of the three arenas reserved over 100,000 bytes for a handful of characters, so more than
  // two arenas' worth has to come back.
  EXPECT_LT(s.MemoryBytes() + 2 * 100000, reserved);
  EXPECT_EQ(s.Get(NameForm::kOriginal, 2), "Gamma-Ray");
  EXPECT_EQ(s.Get(NameForm::kNorm, 2), "gammaray");
  std::uint32_t hits = 0;
  // The visitor's result is true on each call, so the scan runs to the end; all three names
  // contain an "a".
  s.ForEachContaining(NameForm::kLower, "a", 0, 3, [&](std::uint32_t) { return ++hits > 0; });
  EXPECT_EQ(hits, 3u);
}

TEST(NameStore, MatchesNeverSpanTwoNames) {
  NameStore s;
  s.Reset(3, 16);
  for (const char* n : {"abc", "def", "cde"}) s.Append(n);
  // Without the NUL between them, "abc" and "def" would join to "abcdef" and "cd" would be found
  // across slots 0 and 1.
  EXPECT_EQ(containing(s, NameForm::kLower, "cd", 0, 3), (std::vector<std::uint32_t>{2}));
  // An empty needle matches each name, and each slot must come back just once.
  EXPECT_EQ(containing(s, NameForm::kLower, "", 0, 3), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(containing(s, NameForm::kLower, "c", 1, 3), (std::vector<std::uint32_t>{2}));
}

// Renamed and appended names move to the side table; scans still report every
// slot once, in slot order, with its current name, before and after compaction.
// Each arena keeps its starts as 16-bit offsets from a base per 64 names; names this
// long put most starts beyond an offset's reach, in all three arenas.
TEST(NameStore, LongNamesKeepTheirPlaceInEveryArena) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // The capital and the "-" give each name an entry in all three arenas. At over 1,500 bytes
    // each, 64 names pass the 65,534 bytes an offset can hold.
    std::string name = "Long-" + std::string(1500 + i, static_cast<char>('a' + i % 3));
    if (i % 7 == 0) name += "-Needle";
    names.push_back(name + std::to_string(i));
  }
  NameStore s;
  s.Reset(names.size(), 0);
  for (const std::string& n : names) s.Append(n);
  std::vector<std::uint32_t> withNeedle;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(s.Get(NameForm::kOriginal, i), names[i]);
    ASSERT_EQ(s.Get(NameForm::kLower, i), LowerText(names[i]));
    if (i % 7 == 0) withNeedle.push_back(i);
  }
  // The "-" sends this search to the lower-cased arena, while the next one reads the normalised
  // arena.
  EXPECT_EQ(containing(s, NameForm::kLower, "-needle", 0, 300), withNeedle);
  EXPECT_EQ(containing(s, NameForm::kNorm, "needle", 0, 300), withNeedle);
  // Starting in the middle of a block of 64 tests a range whose first start is not a base; the
  // expected slots run from 105 to 196.
  EXPECT_EQ(containing(s, NameForm::kNorm, "needle", 100, 200),
            std::vector<std::uint32_t>(std::lower_bound(withNeedle.begin(), withNeedle.end(), 100u),
                                       std::lower_bound(withNeedle.begin(), withNeedle.end(), 200u)));
}

TEST(NameStore, ScansAgreeWithTheNamesThroughRenamesAppendsAndCompaction) {
  // A fixed seed lets a failing step be reached again.
  std::mt19937 rng(11);
  // Joining two words gives mixed case, empty names, and matches that arise only at the joint,
  // such as "xab" from "delta-x" and "ab".
  const std::vector<std::string> words = {"alpha", "Beta", "gamma", "delta-x", "ALPHABET", "ab", "", "x.ab"};
  auto pick = [&] { return words[rng() % words.size()] + words[rng() % words.size()]; };
  NameStore s;
  std::vector<std::string> truth;
  s.Reset(500, 8000);
  for (int i = 0; i < 500; ++i) {
    truth.push_back(pick());
    s.Append(truth.back());
  }
  for (int step = 0; step < 6000; ++step) {
    if (rng() % 3 == 0) {
      truth.push_back(pick());
      s.Append(truth.back());
    } else {
      const auto slot = static_cast<std::uint32_t>(rng() % truth.size());
      truth[slot] = pick();
      s.Assign(slot, truth[slot]);
    }
    if (step % 500 != 0) continue;
    // Assign cannot trigger a repack here: a renames leave at most 6,500 - a slots, so no more
    // than 3,250 distinct slots can be renamed, below its limit of 4,096.
    if (step == 3000) s.Compact();
    // Lower-cased scans read two arenas (names with and without a byte that
    // normalising drops), normalised scans one; both must agree with the names.
    for (NameForm form : {NameForm::kLower, NameForm::kNorm}) {
      // "tax" is in "delta-x" only once the "-" is dropped, so a lower-cased scan must reject that
      // hit from the normalised arena. "ta-x" is the reverse and can match lower-cased names only.
      for (std::string_view needle : {"alpha", "ab", "a", "xab", "ta-x", "tax"}) {
        const auto begin = static_cast<std::uint32_t>(rng() % truth.size());
        // The range may be empty or reach the last slot.
        const auto end = static_cast<std::uint32_t>(begin + rng() % (truth.size() - begin + 1));
        std::vector<std::uint32_t> want;
        // The expected slots are worked out from the characters themselves, without the store's
        // own lower-casing or normalising.
        for (std::uint32_t i = begin; i < end; ++i) {
          std::string name;
          for (char c : truth[i]) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (form == NameForm::kLower || std::isalnum(static_cast<unsigned char>(lower)) || lower == '.') {
              name.push_back(lower);
            }
          }
          if (name.find(needle) != std::string::npos) want.push_back(i);
        }
        ASSERT_EQ(containing(s, form, needle, begin, end), want) << needle << " step " << step;
        // With more than three matches, a limit of 3 must return the first three in slot order.
        if (want.size() > 3) {
          ASSERT_EQ(containing(s, form, needle, begin, end, 3), std::vector(want.begin(), want.begin() + 3));
        }
      }
    }
  }
  // By now names sit both in the arenas and in the side table, so the final pass reads through
  // both paths.
  for (std::uint32_t i = 0; i < truth.size(); ++i) {
    ASSERT_EQ(s.Get(NameForm::kOriginal, i), truth[i]);
    ASSERT_EQ(s.Get(NameForm::kLower, i), LowerText(truth[i]));
    ASSERT_EQ(s.LowerIsNormal(i), s.Get(NameForm::kLower, i) == s.Get(NameForm::kNorm, i)) << i;
  }
}

}  // namespace
}  // namespace quorvane::indexer
