/*
 * Turns file records and progress reports into JSON. Each record type has one template that serves
 * both the ordered and the plain JSON type, so their keys cannot drift apart.
 */
#include "indexer/types.h"

namespace quorvane::indexer {

std::string_view ForgivenessName(Forgiveness f) {
  switch (f) {
    case Forgiveness::kAccents:
      return "accents";
    case Forgiveness::kOneTypo:
      return "typo";
    case Forgiveness::kNone:
      break;
  }
  return "";
}

namespace {

// Starting from a fresh object discards whatever j held; in an OrderedJson the order of the
// assignments is then the order of the keys.
template <class J>
void fileInfoJson(J& j, const FileInfo& f) {
  j = J::object();
  j["Path"] = f.Path;
  j["Name"] = f.Name;
  j["IsDir"] = f.IsDir;
  j["Size"] = f.Size;
  j["ModTime"] = f.ModTime;
  j["Attributes"] = f.Attributes;
  j["IconPath"] = f.IconPath;
  j["IconData"] = f.IconData;
  j["FileReference"] = f.FileReference;
  j["ParentReference"] = f.ParentReference;
  j["LaunchCount"] = f.LaunchCount;
  j["LastLaunched"] = f.LastLaunched;
  // A reader must take a missing key as kNone, because no empty string is written for it.
  if (f.MatchedBy != Forgiveness::kNone) j["MatchedBy"] = ForgivenessName(f.MatchedBy);
}

template <class J>
void progressJson(J& j, const ProgressEvent& e) {
  j = J::object();
  j["phase"] = e.Phase;
  if (!e.Message.empty()) j["message"] = e.Message;
  j["current"] = e.Current;
  j["total"] = e.Total;
  j["determinate"] = e.Determinate;
}

}  // namespace

void to_json(OrderedJson& j, const FileInfo& f) { fileInfoJson(j, f); }
void to_json(Json& j, const FileInfo& f) { fileInfoJson(j, f); }
void to_json(OrderedJson& j, const ProgressEvent& e) { progressJson(j, e); }
void to_json(Json& j, const ProgressEvent& e) { progressJson(j, e); }

}  // namespace quorvane::indexer
