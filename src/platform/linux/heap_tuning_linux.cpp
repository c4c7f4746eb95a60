#include "platform/heap_tuning.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvane::platform {
namespace {

// glibc reads its allocator settings from this variable once, while the process
// image is loaded; there is no call to change them later.
constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr std::string_view kHugeHeap = "glibc.malloc.hugetlb=1";
// Set across the one re-execution: "unset", or "set:" and the original value.
constexpr char kOriginal[] = "QUORVANE_ORIGINAL_TUNABLES";
constexpr std::string_view kSetPrefix = "set:";

// "always [madvise] never": the allocator's advice only helps unless "never" is chosen.
bool hugePagesAvailable() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(in, modes) && modes.find("[never]") == std::string::npos;
}

void restoreTunables(std::string_view original) {
  if (original.starts_with(kSetPrefix)) {
    ::setenv(kTunables, std::string(original.substr(kSetPrefix.size())).c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
}

}  // namespace

void UseHugePagesForHeap(char** argv) {
  if (const char* original = std::getenv(kOriginal)) {
    const std::string saved = original;
    ::unsetenv(kOriginal);
    restoreTunables(saved);
    return;
  }
  const char* tunables = std::getenv(kTunables);
  const std::string_view current = tunables != nullptr ? tunables : "";
  if (current.find("glibc.malloc.hugetlb") != std::string_view::npos || !hugePagesAvailable()) return;

  const std::string saved = tunables != nullptr ? std::string(kSetPrefix) + tunables : "unset";
  const std::string wanted = current.empty() ? std::string(kHugeHeap) : std::string(current) + ":" + std::string(kHugeHeap);
  ::setenv(kOriginal, saved.c_str(), 1);
  ::setenv(kTunables, wanted.c_str(), 1);
  ::execv("/proc/self/exe", argv);
  // Not possible (no /proc): the ordinary heap works, only slower to fill.
  ::unsetenv(kOriginal);
  restoreTunables(saved);
}

}  // namespace quorvane::platform
