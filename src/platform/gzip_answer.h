#pragma once
// Compressing the large answers of the browser shell's bridge. A search answer of a
// hundred records is tens of kilobytes, most of it paths sharing their folders and
// icon images; gzip at its fastest level takes a fraction of a millisecond for it
// and sends a third. Smaller answers go as they are: compressing them costs more
// than it saves on a loopback connection.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::platform {

// Answers larger than this are compressed for a client that accepts gzip.
inline constexpr std::size_t kGzipAnswersFrom = 16 * 1024;

// Whether an Accept-Encoding value accepts gzip: a "gzip" (or "*") coding whose
// quality is not 0.
bool AcceptsGzip(std::string_view acceptEncoding);

// The bytes as one gzip member; nullopt where this build has no compressor.
std::optional<std::string> Gzip(std::string_view bytes);

// Replaces the body of `res` by its gzip (with Content-Encoding and Vary) when it
// is larger than kGzipAnswersFrom and `req` accepts gzip; otherwise leaves it.
void GzipLargeAnswer(const httplib::Request& req, httplib::Response& res);

}  // namespace quorvane::platform
