/*
 * Fetches a JSON manifest, validates it and turns it into a status that can be written out as
 * JSON. GetUpdateStatus starts from a status holding the application's own version and copies
 * manifest values in only after the whole manifest has parsed, so a failure leaves the defaults
 * plus an error text. Whether an update exists is then decided by comparing the two versions
 * number by number.
 */
#include "account/update.h"

#include <charconv>

#include "account/callback.h"
#include "common/utf8.h"

namespace quorvane::account {

namespace {

// The page offers this link to the user, so only web links with a host pass.
bool isWebURL(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithASCIIFolded(url, scheme)) {
      std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/' && rest.find_first_of(" \t\r\n\\") == std::string_view::npos;
    }
  }
  return false;
}

// A missing or null key is success and leaves `out` as it was, so optional fields keep their empty
// default.
Status readString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(fmt::format("update manifest: \"{}\" is not a string", key));
  out = it->get<std::string>();
  return {};
}

}  // namespace

Expected<UpdateManifest> ParseUpdateManifest(std::string_view body) {
  Expected<Json> json = ParseJson(body);
  if (!json) return Fail(json.error());
  if (!json->is_object()) return Fail("update manifest is not a JSON object");
  UpdateManifest m;
  // Pairs each key with the field it fills; the first value of a wrong type ends the parse.
  for (auto [key, field] : {std::pair{"version", &m.Version}, std::pair{"download_url", &m.DownloadURL},
                            std::pair{"minimum_version", &m.MinimumVersion}, std::pair{"message", &m.Message}}) {
    if (Status st = readString(*json, key, *field); !st) return Fail(st.error());
  }
  if (auto it = json->find("release_notes"); it != json->end() && !it->is_null()) {
    if (!it->is_array()) return Fail("update manifest: \"release_notes\" is not a list");
    for (const Json& note : *it) {
      if (!note.is_string()) return Fail("update manifest: \"release_notes\" holds a value that is not a string");
      m.ReleaseNotes.push_back(note.get<std::string>());
    }
  }
  if (!m.DownloadURL.empty() && !isWebURL(m.DownloadURL)) {
    return Fail("update manifest: \"download_url\" is not an http or https URL");
  }
  return m;
}

void to_json(OrderedJson& j, const UpdateStatus& s) {
  j = OrderedJson{{"currentVersion", s.CurrentVersion},
                  {"latestVersion", s.LatestVersion},
                  {"downloadUrl", s.DownloadURL},
                  {"releaseNotes", s.ReleaseNotes ? OrderedJson(*s.ReleaseNotes) : OrderedJson(nullptr)},
                  {"hasUpdate", s.HasUpdate}};
  // Added after the fixed keys, so in the ordered object it comes last.
  if (!s.Error.empty()) j["error"] = s.Error;
}

UpdateStatus GetUpdateStatus(const http::Client& client, std::string_view origin) {
  UpdateStatus status;
  Expected<http::Response> res = client.Get(std::string(origin) + "/api/quorvane/update");
  if (!res) {
    status.Error = res.error().Text();
    return status;
  }
  if (res->status >= 400) {
    status.Error = "update endpoint returned " + res->statusLine;
    return status;
  }
  Expected<UpdateManifest> manifest = ParseUpdateManifest(res->body);
  if (!manifest) {
    status.Error = manifest.error().Text();
    return status;
  }
  // An empty version keeps the application's own, which then compares equal and announces no
  // update.
  if (!manifest->Version.empty()) status.LatestVersion = manifest->Version;
  status.DownloadURL = manifest->DownloadURL;
  if (!manifest->ReleaseNotes.empty()) status.ReleaseNotes = manifest->ReleaseNotes;
  status.HasUpdate = compareSemanticVersions(status.LatestVersion, status.CurrentVersion) == 1;
  return status;
}

long long parseVersionSegment(std::string_view text) {
  std::string_view t = TrimASCIISpace(text);
  // from_chars reads a minus sign but not a plus, so the plus is removed by hand. The check below
  // then stops "+-3" from being read as -3.
  bool plus = t.starts_with('+');
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && t.starts_with('-'))) return 0;
  long long value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The number must use up the whole segment: "3-beta" stops at the dash and gives 0, as does a
  // value too large for long long.
  return (ec == std::errc() && end == t.data() + t.size()) ? value : 0;
}

int compareSemanticVersions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    std::vector<std::string_view> parts;
    // There is at least one part: "" gives one empty segment, and "1." gives "1" and an empty one.
    // Empty segments count as 0.
    for (size_t start = 0;;) {
      size_t dot = v.find('.', start);
      parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) return parts;
      start = dot + 1;
    }
  };
  std::vector<std::string_view> pa = split(a), pb = split(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = i < pa.size() ? parseVersionSegment(pa[i]) : 0;
    long long y = i < pb.size() ? parseVersionSegment(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace quorvane::account
