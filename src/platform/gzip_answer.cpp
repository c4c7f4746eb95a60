/*
 * Decides from a request's Accept-Encoding whether its client takes gzip, and if so swaps a large
 * response body for its compressed form. The size and header tests run first, so compression is
 * paid for only when its result can be sent. When Gzip yields nullopt, as it does in a build
 * without zlib, the response stays as it was.
 */
#include "platform/gzip_answer.h"

#include <httplib.h>

#include <charconv>

#include "common/utf8.h"

#if QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace quorvane::platform {
namespace {

// The quality of one coding entry ("gzip;q=0.5"): 1 without a q parameter, 0 for
// one that cannot be read.
double qualityOf(std::string_view params) {
  while (!params.empty()) {
    const size_t semicolon = params.find(';');
    std::string_view param = TrimASCIISpace(params.substr(0, semicolon));
    // Step past this parameter before testing it, so that the continue below still moves on:
    // "level=1;q=0.5" skips the first part and reads 0.5 from the second.
    params = semicolon == std::string_view::npos ? std::string_view() : params.substr(semicolon + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    param.remove_prefix(2);
    double q = 0;
    auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), q);
    // The number must fill the whole value: "0.5x" parses as 0.5 but stops before the x, so it
    // counts as 0.
    return ec == std::errc() && end == param.data() + param.size() ? q : 0;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    const size_t comma = acceptEncoding.find(',');
    const std::string_view entry = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const size_t semicolon = entry.find(';');
    const std::string_view coding = TrimASCIISpace(entry.substr(0, semicolon));
    // The length test turns the prefix comparison into a whole match, so a longer name such as
    // "gzipped" does not pass.
    const bool gzip = coding.size() == 4 && StartsWithASCIIFolded(coding, "gzip");
    if (!gzip && coding != "*") continue;
    if (qualityOf(semicolon == std::string_view::npos ? std::string_view() : entry.substr(semicolon + 1)) > 0) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> Gzip(std::string_view bytes) {
#if QV_HAVE_ZLIB
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound gives the largest size the output can reach, so the single Z_FINISH call below
  // needs no loop to grow the buffer.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so zlib's state is freed on failure too.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
#else
  (void)bytes;
  return std::nullopt;
#endif
}

void GzipLargeAnswer(const httplib::Request& req, httplib::Response& res) {
  // A body of exactly 16384 bytes is left alone; 16385 is the first size to go on. One that
  // already names a coding is not encoded a second time.
  if (res.body.size() <= kGzipAnswersFrom || res.has_header("Content-Encoding")) return;
  if (!AcceptsGzip(req.get_header_value("Accept-Encoding"))) return;
  std::optional<std::string> packed = Gzip(res.body);
  if (!packed) return;
  res.body = std::move(*packed);
  res.set_header("Content-Encoding", "gzip");
  // Tells caches that this body depends on the request's Accept-Encoding, so it is not reused for
  // a client that cannot read gzip.
  res.set_header("Vary", "Accept-Encoding");
}

}  // namespace quorvane::platform
