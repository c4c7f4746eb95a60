/*
 * Checks the reading of Accept-Encoding and the compression of responses, each with a table of
 * cases. The responses are built in memory and passed straight to GzipLargeAnswer, so no server
 * runs. Where zlib's header can be included outside Windows, the compressed body is also inflated
 * and compared with the original.
 */
#include "platform/gzip_answer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#if __has_include(<zlib.h>) && !defined(_WIN32)
#include <zlib.h>
#define QV_TEST_INFLATE 1
#endif

namespace quorvane::platform {
namespace {

TEST(GzipAnswer, AcceptEncodingIsReadByCodingAndQuality) {
  struct Case {
    const char* header;
    bool accepts;
  };
  // Quality is compared as a number, so "0.000" refuses just as "0" does, and an unreadable one
  // refuses as well.
  const Case cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"*", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"gzip;q=junk", false},
      {"x-gzip", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.accepts) << c.header;
}

// Only answers above the size are compressed, only for a client that asked, and
// what the client inflates is the answer.
TEST(GzipAnswer, LargeAnswersAreCompressedForClientsThatAcceptIt) {
  // Without a compressor the first case below could never pass, so the whole test is skipped.
  if (!Gzip("x")) GTEST_SKIP() << "this build sends answers uncompressed";
  std::string large;
  while (large.size() <= kGzipAnswersFrom) large += R"(["/home/user/Documents/report.txt","report.txt",false],)";
  struct Case {
    const char* name;
    std::string body;
    const char* acceptEncoding;
    bool compressed;
  };
  // The last body is exactly kGzipAnswersFrom bytes and its client accepts gzip, so only the size
  // comparison can keep it uncompressed.
  const Case cases[] = {
      {"large, gzip accepted", large, "gzip, deflate, br", true},
      {"large, gzip not accepted", large, "br", false},
      {"large, nothing said", large, nullptr, false},
      {"at the limit", std::string(kGzipAnswersFrom, 'a'), "gzip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    // A null entry leaves the header out altogether, unlike "br", which sends one that does not
    // list gzip.
    if (c.acceptEncoding != nullptr) req.set_header("Accept-Encoding", c.acceptEncoding);
    httplib::Response res;
    res.set_content(c.body, "application/json; charset=utf-8");
    GzipLargeAnswer(req, res);
    if (!c.compressed) {
      EXPECT_FALSE(res.has_header("Content-Encoding"));
      EXPECT_EQ(res.body, c.body);
      continue;
    }
    EXPECT_EQ(res.get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(res.get_header_value("Vary"), "Accept-Encoding");
    // The body repeats one short record, so even the fastest level gets it well below a quarter.
    EXPECT_LT(res.body.size(), c.body.size() / 4);
#if QV_TEST_INFLATE
    z_stream z{};
    // 15 + 16 makes inflate accept only a gzip wrapper, so a bare zlib stream would fail here.
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    // The spare byte lets a result one byte too long be inflated whole and then fail the
    // comparison.
    std::string out(c.body.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(res.body.data());
    z.avail_in = static_cast<uInt>(res.body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(out, c.body);
#endif
  }
}

}  // namespace
}  // namespace quorvane::platform
