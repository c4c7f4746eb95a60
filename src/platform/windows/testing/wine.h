#pragma once
// Tests that need real Windows (administrator rights, a change journal, the
// properties sheet) skip themselves under Wine with the reason:
//   QV_SKIP_UNDER_WINE("Wine answers every change-journal control code with error 50");

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/fs.h"

namespace quorvane::platform::testing {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Where a test builds its folder tree: under Wine a folder of the Unix side (Z:\tmp),
// the kind of folder the index is pointed at there; the system's temporary folder
// elsewhere.
inline std::filesystem::path ScratchDir() {
  std::error_code ec;
  if (RunningUnderWine() && std::filesystem::is_directory(L"Z:\\tmp", ec)) return L"Z:\\tmp";
  return TempDir();
}

}  // namespace quorvane::platform::testing

#define QV_SKIP_UNDER_WINE(reason)                                  \
  do {                                                              \
    if (::quorvane::platform::testing::RunningUnderWine()) {        \
      GTEST_SKIP() << "needs real Windows, not Wine: " << (reason); \
    }                                                               \
  } while (false)
