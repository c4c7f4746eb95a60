#pragma once
// The answer of SearchFiles as the bridge sends it. The page is its only reader, and
// one keystroke's hundred records carry few distinct icons (every image the same
// picture, every text file another), the same few on every keystroke: as a list of
// records, nine tenths of each answer were copies of the same data URLs and of the
// same field names. So the records travel as a table, and an icon travels as a key
// the page keeps; it asks for the data of a key it does not hold yet (GetIcons):
//
//   {"fields":   ["Path", "Name", "IsDir", "Size", "ModTime", "Attributes", "IconPath",
//                 "IconKey", "FileReference", "ParentReference", "LaunchCount",
//                 "LastLaunched", "MatchedBy"],
//    "rows":     [["/home/a/report.txt", "report.txt", false, 0, 133…, 0, "document",
//                 0, 42, 7, 0, 0, ""], …],
//    "iconKeys": ["3f09c2d1a8b7e654", …]}
//
// A row holds the record's fields in the order of "fields"; its IconKey is the
// position of its icon's key in "iconKeys", or -1 for none; its MatchedBy is
// "accents" or "typo" for a result found only by forgiving them, else empty. The page
// turns each row back into the record with all its fields, IconData filled from the
// key.
//
// A key names the icon's bytes (a digest of its data URL), not a moment of this run:
// a page kept across reloads, a second page, or an answer the page dropped can never
// make a key show another icon, and a key the registry has let go of comes back the
// same when an answer shows that icon again.

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/thread_annotations.h"
#include "iconcache/byte_lru.h"
#include "indexer/types.h"

namespace quorvane::app {

// The icons of the answers sent, by key, within a budget of bytes (least recently
// sent or asked for first out). An answer's icons are the most recent when it is
// sent, so the page finds every key of the answer it has just read. Thread-safe.
class IconKeys {
 public:
  // Some 300 distinct icons at 48 pixels; a run shows a few dozen.
  static constexpr std::size_t kDefaultBudget = std::size_t{1} << 20;

  explicit IconKeys(std::size_t budget = kDefaultBudget) : icons_(budget) {}

  // The key of `dataURL`, which is kept under it.
  std::string Keep(const std::string& dataURL);

  // {key: data URL} for each of `keys` still kept; other keys are left out.
  OrderedJson Find(const std::vector<std::string>& keys);

 private:
  Mutex mu_;
  iconcache::ByteLru<std::string> icons_ QV_GUARDED_BY(mu_);
};

// The answer for `files`, their icons kept in `icons`.
OrderedJson SearchAnswer(const std::vector<indexer::FileInfo>& files, IconKeys& icons);

// The records of such an answer as the page rebuilds them: a list of FileInfo
// objects with every field, IconData in place of IconKey, from `iconsByKey` ({key:
// data URL}, as GetIcons answers); a key it lacks gives an empty IconData. A
// malformed answer gives the rows that can be read.
OrderedJson SearchAnswerRecords(const OrderedJson& answer, const OrderedJson& iconsByKey);

}  // namespace quorvane::app
