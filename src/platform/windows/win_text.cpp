/*
 * Converts text between UTF-8 and UTF-16 through the Win32 conversion calls, and builds the path
 * and error helpers on those two conversions. Error text comes from the system's UTF-16 message
 * table, passes through Narrow and ends up as one trimmed line.
 */
#include "platform/windows/win_text.h"

#include <climits>

namespace quorvane::platform::win {

std::wstring Widen(std::string_view utf8) {
  // The API rejects a zero length and takes an int, so empty text and text above INT_MAX both give
  // an empty result.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  // This call only measures; with an explicit length no terminator is counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

std::filesystem::path PathFromText(std::string_view utf8) { return std::filesystem::path(Widen(utf8)); }

Error WindowsError(std::string_view what, DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer address in text, hence the cast and LocalFree.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = Narrow(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  // Codes without a system message still yield text, such as "error 50".
  if (message.empty()) message = "error " + std::to_string(code);
  return Error(std::string(what) + ": " + message);
}

Error LastError(std::string_view what) { return WindowsError(what, GetLastError()); }

}  // namespace quorvane::platform::win
