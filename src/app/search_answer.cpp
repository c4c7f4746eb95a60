/*
 * Packs search results into a table and unpacks such a table into records again. SearchAnswer
 * walks the files once, passes each distinct icon to IconKeys::Keep and writes into the row where
 * that icon's key stands in the key list. IconKeys::Find later trades those keys for data, and
 * SearchAnswerRecords joins that map with the table. The registry is the only changing state that
 * calls share, and both its methods lock it.
 */
#include "app/search_answer.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "common/random.h"

namespace quorvane::app {
namespace {

// 64 bits of the digest: collisions among the few hundred icons of a run are out
// of reach, and the key stays short beside the rows.
constexpr std::size_t kKeyBytes = 8;

std::string keyOf(const std::string& dataURL) {
  // Two hex digits a byte, so 8 bytes give a key of 16 characters. The digest is a temporary that
  // lives until the end of this statement, long enough for the view into it.
  return HexEncode(std::string_view(Sha256(dataURL)).substr(0, kKeyBytes));
}

}  // namespace

std::string IconKeys::Keep(const std::string& dataURL) {
  std::string key = keyOf(dataURL);
  // Locked only after the digest is computed, so hashing a large icon holds up no other thread.
  MutexLock lock(mu_);
  // Found, it becomes the most recent; the same bytes need not be stored again.
  if (icons_.Find(key) == nullptr) icons_.Put(key, dataURL, dataURL.size());
  return key;
}

OrderedJson IconKeys::Find(const std::vector<std::string>& keys) {
  OrderedJson found = OrderedJson::object();
  MutexLock lock(mu_);
  for (const std::string& key : keys) {
    // The data is copied while the lock is held, since a later Put may evict the entry the pointer
    // leads to. A key listed twice gives one member.
    if (const std::string* data = icons_.Find(key)) found[key] = *data;
  }
  return found;
}

OrderedJson SearchAnswer(const std::vector<indexer::FileInfo>& files, IconKeys& icons) {
  OrderedJson rows = OrderedJson::array();
  OrderedJson iconKeys = OrderedJson::array();
  // Views into the IconData of `files`, which outlives the map; the loop must go on taking
  // references, as a view into a copy would dangle.
  std::unordered_map<std::string_view, int> positions;
  for (const indexer::FileInfo& f : files) {
    int position = -1;
    if (!f.IconData.empty()) {
      // The size is read before the insertion, so a new icon gets the index its key is about to
      // take in iconKeys. Icons A, none, B, A give positions 0, -1, 1, 0 and two keys.
      auto [at, added] = positions.try_emplace(f.IconData, static_cast<int>(positions.size()));
      if (added) iconKeys.push_back(icons.Keep(f.IconData));
      position = at->second;
    }
    // The values must stay in the order of kFields below, because the reader pairs them by index
    // alone.
    rows.push_back(OrderedJson::array({f.Path, f.Name, f.IsDir, f.Size, f.ModTime, f.Attributes, f.IconPath, position,
                                       f.FileReference, f.ParentReference, f.LaunchCount, f.LastLaunched,
                                       indexer::ForgivenessName(f.MatchedBy)}));
  }
  static const OrderedJson kFields = {"Path",        "Name",         "IsDir",    "Size",          "ModTime",
                                      "Attributes",  "IconPath",     "IconKey",  "FileReference", "ParentReference",
                                      "LaunchCount", "LastLaunched", "MatchedBy"};
  return OrderedJson{{"fields", kFields}, {"rows", std::move(rows)}, {"iconKeys", std::move(iconKeys)}};
}

namespace {

// The data URL a row's IconKey stands for, "" for none or one that cannot be had.
OrderedJson iconData(const OrderedJson& position, const OrderedJson& keys, const OrderedJson& iconsByKey) {
  if (!position.is_number_integer() || !keys.is_array() || !iconsByKey.is_object()) return "";
  const auto at = position.get<std::int64_t>();
  // The range is checked before keys[at] is touched: with two keys, 0 and 1 pass, while -1 and 2
  // give "".
  if (at < 0 || static_cast<std::uint64_t>(at) >= keys.size() || !keys[at].is_string()) return "";
  auto data = iconsByKey.find(keys[at].get<std::string>());
  return data != iconsByKey.end() && data->is_string() ? *data : OrderedJson("");
}

}  // namespace

OrderedJson SearchAnswerRecords(const OrderedJson& answer, const OrderedJson& iconsByKey) {
  OrderedJson records = OrderedJson::array();
  if (!answer.is_object() || !answer.contains("fields") || !answer.contains("rows")) return records;
  const OrderedJson& fields = answer["fields"];
  const OrderedJson& rows = answer["rows"];
  if (!fields.is_array() || !rows.is_array()) return records;
  const OrderedJson noKeys = OrderedJson::array();
  // noKeys is a named value so that the reference binds to either list without a copy; with it,
  // every position is out of range and gives "".
  const OrderedJson& keys = answer.contains("iconKeys") ? answer["iconKeys"] : noKeys;
  for (const OrderedJson& row : rows) {
    // A row of the wrong length cannot be matched to the field names, so it alone is dropped.
    if (!row.is_array() || row.size() != fields.size()) continue;
    OrderedJson record = OrderedJson::object();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].is_string()) continue;
      const std::string field = fields[i].get<std::string>();
      // As in a record of its own, a plain result has no MatchedBy.
      if (field == "MatchedBy" && row[i] == "") continue;
      if (field == "IconKey") {
        record["IconData"] = iconData(row[i], keys, iconsByKey);
      } else {
        record[field] = row[i];
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace quorvane::app
