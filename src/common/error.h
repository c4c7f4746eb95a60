#pragma once
// Failures are values: every fallible operation returns Expected<T> (or Status),
// carrying an Error with a short lower-case text. Wrapping keeps the cause, whose
// text is printed after a colon; a few sentinel errors are recognised by identity.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quorvane {

class Error {
 public:
  // A plain error with its own text.
  explicit Error(std::string text) : text_(std::move(text)) {}

  // An error that callers recognise by identity (Is). Define each one once, as an
  // inline const at namespace scope, and return copies of it.
  static Error Sentinel(std::string text);

  // "<text>: <cause text>"; Is() also sees the cause's identity.
  static Error Wrap(std::string text, Error cause);

  // The full text: own text, then each wrapped cause after ": ".
  std::string Text() const;

  // True when this error or any error it wraps is `sentinel`.
  bool Is(const Error& sentinel) const;

  const Error* Cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::uint64_t identity_ = 0;  // non-zero for sentinels
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> Fail(std::string text, Error cause) {
  return std::unexpected(Error::Wrap(std::move(text), std::move(cause)));
}

// "<what>: <OS text for errnum>", e.g. "open /x: No such file or directory".
Error SystemError(std::string_view what, int errnum);

}  // namespace quorvane

template <>
struct fmt::formatter<quorvane::Error> : fmt::formatter<std::string> {
  auto format(const quorvane::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Text(), ctx);
  }
};
