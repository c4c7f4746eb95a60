#pragma once
// The update check: one GET of the maker's update manifest, compared with the
// application's own version. Nothing is downloaded or installed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/version.h"

namespace quorvane::account {

// The manifest's keys that are read; others are ignored.
struct UpdateManifest {
  std::string Version;
  std::string DownloadURL;  // empty, or an http/https URL
  std::vector<std::string> ReleaseNotes;
  std::string MinimumVersion;
  std::string Message;
};

// Decodes a manifest; wrong types and a download URL other than http(s) fail it.
Expected<UpdateManifest> ParseUpdateManifest(std::string_view body);

struct UpdateStatus {
  std::string CurrentVersion{kVersion};
  std::string LatestVersion{kVersion};
  std::string DownloadURL;
  std::optional<std::vector<std::string>> ReleaseNotes;  // absent (null) unless the manifest has notes
  bool HasUpdate = false;
  std::string Error;  // omitted when empty
};
void to_json(OrderedJson& j, const UpdateStatus& s);

// Asks origin + "/api/quorvane/update". Never fails: a failure is the status's
// Error, with no update and both versions the application's.
UpdateStatus GetUpdateStatus(const http::Client& client, std::string_view origin);

// -1, 0 or 1 comparing dotted versions segment by segment; missing segments are 0.
int compareSemanticVersions(std::string_view a, std::string_view b);
// A trimmed signed decimal integer; anything else (empty, letters, suffixes) is 0.
long long parseVersionSegment(std::string_view text);

}  // namespace quorvane::account
