#include "app/search_answer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::app {

OrderedJson SearchAnswer(const std::vector<indexer::FileInfo>& files) {
  OrderedJson rows = OrderedJson::array();
  OrderedJson icons = OrderedJson::array();
  std::unordered_map<std::string_view, int> keys;
  for (const indexer::FileInfo& f : files) {
    int key = -1;
    if (!f.IconData.empty()) {
      auto [at, added] = keys.try_emplace(f.IconData, static_cast<int>(keys.size()));
      if (added) icons.push_back(f.IconData);
      key = at->second;
    }
    rows.push_back(
        OrderedJson::array({f.Path, f.Name, f.IsDir, f.Size, f.ModTime, f.Attributes, f.IconPath, key, f.FileReference,
                            f.ParentReference, f.LaunchCount, f.LastLaunched, indexer::ForgivenessName(f.MatchedBy)}));
  }
  static const OrderedJson kFields = {"Path",        "Name",         "IsDir",    "Size",          "ModTime",
                                      "Attributes",  "IconPath",     "IconKey",  "FileReference", "ParentReference",
                                      "LaunchCount", "LastLaunched", "MatchedBy"};
  return OrderedJson{{"fields", kFields}, {"rows", std::move(rows)}, {"icons", std::move(icons)}};
}

OrderedJson SearchAnswerRecords(const OrderedJson& answer) {
  OrderedJson records = OrderedJson::array();
  if (!answer.is_object() || !answer.contains("fields") || !answer.contains("rows")) return records;
  const OrderedJson& fields = answer["fields"];
  const OrderedJson noIcons = OrderedJson::array();
  const OrderedJson& icons = answer.contains("icons") ? answer["icons"] : noIcons;
  for (const OrderedJson& row : answer["rows"]) {
    if (!row.is_array() || row.size() != fields.size()) continue;
    OrderedJson record = OrderedJson::object();
    for (size_t i = 0; i < fields.size(); ++i) {
      // As in a record of its own, a plain result has no MatchedBy.
      if (fields[i] == "MatchedBy" && row[i] == "") continue;
      if (fields[i] != "IconKey") {
        record[fields[i].get<std::string>()] = row[i];
        continue;
      }
      const bool known = row[i].is_number_integer() && row[i].get<std::int64_t>() >= 0 &&
                         static_cast<size_t>(row[i].get<std::int64_t>()) < icons.size();
      record["IconData"] = known ? icons[row[i].get<size_t>()] : OrderedJson("");
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace quorvane::app
