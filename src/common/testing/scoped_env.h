#pragma once
// Test support: an environment variable set, or removed, for as long as a ScopedEnv
// lives; the value it had before comes back afterwards.
//
//   ScopedEnv home("HOME", dir.string());
//   ScopedEnv noDisplay("DISPLAY", std::nullopt);
//
// Names and values are UTF-8. On Windows they go to the wide environment, which the
// C library mirrors into the narrow one, so both getenv and _wgetenv see them; an
// empty value there removes the variable, as Windows has no empty variables.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/path_text.h"

namespace quorvane {

class ScopedEnv {
 public:
  ScopedEnv(std::string_view name, const std::optional<std::string>& value) : name_(native(name)) {
    old_ = get(name_);
    set(name_, value ? std::optional<Text>(native(*value)) : std::nullopt);
  }
  ~ScopedEnv() { set(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The system's own character type: wchar_t on Windows, char elsewhere.
  using Text = std::filesystem::path::string_type;

  static Text native(std::string_view utf8) { return PathFromUtf8(utf8).native(); }

  static std::optional<Text> get(const Text& name) {
#ifdef _WIN32
    const wchar_t* value = ::_wgetenv(name.c_str());
#else
    const char* value = std::getenv(name.c_str());
#endif
    return value != nullptr ? std::optional<Text>(value) : std::nullopt;
  }

  static void set(const Text& name, const std::optional<Text>& value) {
#ifdef _WIN32
    ::_wputenv_s(name.c_str(), value ? value->c_str() : L"");
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

  Text name_;
  std::optional<Text> old_;
};

}  // namespace quorvane
