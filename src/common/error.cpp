/*
 * Builds errors as chains of shared causes, which Text walks to join the messages and Is walks to
 * find a sentinel's number.
 */
#include "common/error.h"

#include "common/clib.h"

#include <atomic>
#include <cstring>

namespace quorvane {

Error Error::Sentinel(std::string text) {
  // Numbering starts at 1 because 0 marks an error without identity.
  static std::atomic<std::uint64_t> next{1};
  Error e(std::move(text));
  e.identity_ = next.fetch_add(1);
  return e;
}

Error Error::Wrap(std::string text, Error cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::Text() const {
  std::string out = text_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    if (!out.empty()) out += ": ";
    out += c->text_;
  }
  return out;
}

bool Error::Is(const Error& sentinel) const {
  // Plain errors all carry identity 0, so without this check any two would match.
  if (sentinel.identity_ == 0) return false;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->identity_ == sentinel.identity_) return true;
  }
  return false;
}

Error SystemError(std::string_view what, int errnum) { return Error(fmt::format("{}: {}", what, ErrnoText(errnum))); }

}  // namespace quorvane
