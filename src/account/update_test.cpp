#include "account/update.h"

#include <gtest/gtest.h>

#include "account/testing/standin_server.h"

namespace quorvane::account {
namespace {

using testing::StandinServer;

TEST(Versions, CompareNumericallySegmentBySegment) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  const Case cases[] = {
      {"1.0.10", "1.0.2", 1},
      {"1.0.2", "1.0.10", -1},
      {"1.0.2.0", "1.0.2", 0},
      {"1.1", "1.0.2", 1},
      {"v1.1.0", "1.0.2", -1},  // a letter makes the segment 0
      {"1.0.3-beta", "1.0.2", -1},
      {"", "1.0.2", -1},
      {" 2 . 0", "1.9", 1},
      {"+2", "1", 1},
      {"-1", "0", -1},
      {"99999999999999999999", "1", -1},  // out of range counts 0
  };
  // Each pair is compared both ways round, so swapping the arguments must flip the sign. In
  // "v1.1.0" the first segment counts as 0 and loses to 1 before the later segments are looked at;
  // in "1.0.3-beta" the third one does, 0 against 2.
  for (const Case& c : cases) {
    EXPECT_EQ(compareSemanticVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compareSemanticVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(parseVersionSegment(" 12 "), 12);
  EXPECT_EQ(parseVersionSegment("+-3"), 0);
  EXPECT_EQ(parseVersionSegment("3a"), 0);
}

// Each test gets its own fixture object and so its own server, which keeps recorded requests from
// one test out of another's counts.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateStatus check() { return GetUpdateStatus(client_, service_.Origin()); }
  // Wraps the manifest in the control body. The text is inserted as it stands, so it must be valid
  // JSON itself.
  void manifest(const std::string& json) { service_.Control("/standin/update", R"({"manifest":)" + json + "}"); }

  StandinServer service_;
  http::Client client_{http::ClientOptions{.timeout = std::chrono::seconds(6)}};
};

TEST_F(UpdateCheck, ReportsANewerVersionWithItsNotes) {
  // Holds keys that the status does not carry: "minimum_version" and "message" are parsed but not
  // reported, and "extra" is ignored.
  manifest(R"({"version":"1.0.10","download_url":"https://example.com/q.exe","release_notes":["Faster","Fixes"],)"
           R"("minimum_version":"1.0.0","message":"hi","extra":1})");
  UpdateStatus st = check();
  // Comparing the dumped text also fixes the order of the keys and the absence of "error".
  EXPECT_EQ(OrderedJson(st).dump(),
            R"({"currentVersion":"1.0.2","latestVersion":"1.0.10","downloadUrl":"https://example.com/q.exe",)"
            R"("releaseNotes":["Faster","Fixes"],"hasUpdate":true})");
  // One check must make exactly one request.
  ASSERT_EQ(service_.Requests("/api/quorvane/update").size(), 1u);
}

// Versions that are equal, or that count as lower because a segment is unreadable, are still
// reported as written in LatestVersion; only HasUpdate stays false.
TEST_F(UpdateCheck, SameOrOlderOrUnreadableVersionsAnnounceNothing) {
  struct Case {
    std::string manifest;
    std::string latest;
  };
  const Case cases[] = {
      {R"({"version":"","release_notes":[]})", "1.0.2"},
      {R"({"version":"1.0.2.0"})", "1.0.2.0"},
      {R"({"version":"v2.0.0"})", "v2.0.0"},
      {R"({"version":"1.0.3-beta","download_url":null})", "1.0.3-beta"},
  };
  for (const Case& c : cases) {
    manifest(c.manifest);
    UpdateStatus st = check();
    EXPECT_FALSE(st.HasUpdate) << c.manifest;
    EXPECT_EQ(st.LatestVersion, c.latest);
    EXPECT_EQ(st.Error, "");
    // The empty "release_notes" list in the first case must become null, just like a missing one.
    EXPECT_TRUE(OrderedJson(st)["releaseNotes"].is_null());
  }
}

TEST_F(UpdateCheck, FailuresEndInTheErrorField) {
  struct Case {
    const char* name;
    std::string control;  // body for /standin/update
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"503", R"({"mode":"fail"})", "update endpoint returned 503 Service Unavailable"},
      {"not JSON", R"({"mode":"garbage"})", "invalid JSON"},
      {"not an object", R"({"mode":"normal","manifest":{"version":{"major":2}}})",
       R"(update manifest: "version" is not a string)"},
      {"script link", R"x({"manifest":{"version":"9.0","download_url":"javascript:alert(1)"}})x",
       R"(update manifest: "download_url" is not an http or https URL)"},
      {"file link", R"({"manifest":{"version":"9.0","download_url":"file:///etc/passwd"}})",
       R"(update manifest: "download_url")"},
      {"notes", R"({"manifest":{"version":"9.0","release_notes":"one"}})", R"(update manifest: "release_notes")"},
  };
  for (const Case& c : cases) {
    service_.Control("/standin/update", c.control);
    UpdateStatus st = check();
    EXPECT_TRUE(st.Error.starts_with(c.wantPrefix)) << c.name << ": " << st.Error;
    EXPECT_FALSE(st.HasUpdate) << c.name;
    // Several of these manifests offer version 9.0, yet none of it may reach the status: parsing
    // fails before any field is copied over.
    EXPECT_EQ(st.LatestVersion, "1.0.2") << c.name;
    EXPECT_EQ(st.CurrentVersion, "1.0.2");
    EXPECT_EQ(st.DownloadURL, "") << c.name;
  }

  // With no server listening there is no HTTP status to report, so the error must come from the
  // client and begin with the request it tried.
  UpdateStatus down = GetUpdateStatus(client_, "http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  EXPECT_TRUE(down.Error.starts_with("GET http://127.0.0.1:")) << down.Error;
  // back() is the last member of the ordered object, so this also checks that "error" is written
  // after the other keys.
  EXPECT_EQ(OrderedJson(down).back(), down.Error);
}

// The refused links have nothing after the scheme, or a slash where the host should start. The
// last input is valid JSON but not an object.
TEST(UpdateManifest, AcceptsWebLinksInAnyLetterCase) {
  EXPECT_TRUE(ParseUpdateManifest(R"({"download_url":"HTTPS://example.com/x"})"));
  EXPECT_TRUE(ParseUpdateManifest(R"({"download_url":"http://example.com"})"));
  EXPECT_FALSE(ParseUpdateManifest(R"({"download_url":"https://"})"));
  EXPECT_FALSE(ParseUpdateManifest(R"({"download_url":"https:///path"})"));
  EXPECT_FALSE(ParseUpdateManifest("[]"));
}

}  // namespace
}  // namespace quorvane::account
