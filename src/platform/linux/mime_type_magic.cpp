#include <magic.h>

#include "common/thread_annotations.h"
#include "platform/mime_type.h"

namespace quorvane::platform {
namespace {

// One libmagic handle for the process, loaded on first use: loading its database
// takes a while, and a handle serves one caller at a time.
class MagicDatabase {
 public:
  ~MagicDatabase() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }

  Expected<std::string> Detect(std::string_view head, std::string_view what) {
    MutexLock lock(mu_);
    if (cookie_ == nullptr) {
      magic_t m = magic_open(MAGIC_MIME | MAGIC_NO_CHECK_COMPRESS);
      if (m == nullptr) return Fail("mime detector: cannot start");
      if (magic_load(m, nullptr) != 0) {
        std::string why = magic_error(m) != nullptr ? magic_error(m) : "no database";
        magic_close(m);
        return Fail("mime detector: " + why);
      }
      cookie_ = m;
    }
    const char* found = magic_buffer(cookie_, head.data(), head.size());
    if (found == nullptr) {
      const char* why = magic_error(cookie_);
      return Fail("detect mime type of " + std::string(what) + ": " + (why != nullptr ? why : "unknown"));
    }
    return std::string(found);
  }

 private:
  Mutex mu_;
  magic_t cookie_ QV_GUARDED_BY(mu_) = nullptr;
};

}  // namespace

Expected<std::string> DetectMimeType(std::string_view head, std::string_view what) {
  static MagicDatabase database;
  return database.Detect(head, what);
}

}  // namespace quorvane::platform
