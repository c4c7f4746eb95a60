#pragma once
// The answer of SearchFiles as the bridge sends it. The page is its only reader, and
// one keystroke's hundred records carry few distinct icons (every image the same
// picture, every text file another): as a list of records, nine tenths of the
// answer were copies of the same data URLs and of the same field names. So the
// records travel as a table, each distinct icon once beside it:
//
//   {"fields": ["Path", "Name", "IsDir", "Size", "ModTime", "Attributes", "IconPath",
//               "IconKey", "FileReference", "ParentReference", "LaunchCount",
//               "LastLaunched", "MatchedBy"],
//    "rows":   [["/home/a/report.txt", "report.txt", false, 0, 133…, 0, "document",
//               -1, 42, 7, 0, 0, ""], …],
//    "icons":  ["data:image/png;base64,…", …]}
//
// A row holds the record's fields in the order of "fields"; its IconKey is the
// position of its IconData in "icons", or -1 for none; its MatchedBy is "accents"
// or "typo" for a result found only by forgiving them, else empty. The page turns each row back
// into the record with all its fields, IconData filled from the key.

#include <vector>

#include "common/json.h"
#include "indexer/types.h"

namespace quorvane::app {

OrderedJson SearchAnswer(const std::vector<indexer::FileInfo>& files);

// The records of such an answer as the page rebuilds them: a list of FileInfo
// objects with every field, IconData in place of IconKey. A malformed answer
// gives the rows that can be read.
OrderedJson SearchAnswerRecords(const OrderedJson& answer);

}  // namespace quorvane::app
