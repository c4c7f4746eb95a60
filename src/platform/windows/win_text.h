#pragma once
// What every Windows backend needs around the wide-character API: UTF-8 <-> UTF-16
// conversion, paths as UTF-8 text (MinGW's path::string() would use the ANSI code
// page), and errors worded from the system's message table.

#include <windows.h>
// <windows.h> maps ReplaceFile to ReplaceFileA or ReplaceFileW by a macro, which would
// rename platform::ReplaceFile in every file that includes it but not in the others.
#undef ReplaceFile

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvane::platform::win {

// Invalid UTF-8 becomes U+FFFD; never fails.
std::wstring Widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD; never fails.
std::string Narrow(std::wstring_view utf16);

// The path as UTF-8, for messages and for the portable code.
std::string PathText(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path PathFromText(std::string_view utf8);

// "<what>: <system message for code>", e.g. "open C:\x: The system cannot find the file specified."
Error WindowsError(std::string_view what, DWORD code);
// WindowsError with GetLastError(); call it before anything that may change it.
Error LastError(std::string_view what);

// Closes a kernel handle once; INVALID_HANDLE_VALUE and null are both "none".
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (Valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace quorvane::platform::win
