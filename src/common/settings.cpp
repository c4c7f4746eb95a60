/*
 * Each setting is held in a function-local static, so its first call fixes the value for the
 * process and later changes to the environment go unseen.
 */
#include "common/settings.h"

#include <cstdlib>

#include "common/clib.h"

namespace quorvane::settings {
namespace {

// A variable set to the empty string counts as unset.
std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

std::string origin(const char* name, const char* fallback) {
  std::string v = env(name, fallback);
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

}  // namespace

const std::string& ServiceURL() {
  static const std::string v = origin("QUORVANE_SERVICE_URL", "https://quorvane.app");
  return v;
}
const std::string& RatesURL() {
  static const std::string v = origin("QUORVANE_RATES_URL", "https://api.frankfurter.app");
  return v;
}
const std::string& VolumeRoot() {
  // Not passed through origin, which would strip "/" to an empty string.
  static const std::string v = env("QUORVANE_VOLUME_ROOT", "/");
  return v;
}
const std::string& Shell() {
  static const std::string v = env("QUORVANE_SHELL", "");
  return v;
}
int BridgePort() {
  static const int v = [] {
    std::string s = env("QUORVANE_BRIDGE_PORT", "0");
    char* end = nullptr;
    long p = std::strtol(s.c_str(), &end, 10);
    // The whole text must parse: "80a" stops at the "a" and "70000" is out of range, so both give
    // 0.
    return (end != nullptr && *end == '\0' && p >= 0 && p <= 65535) ? static_cast<int>(p) : 0;
  }();
  return v;
}
const std::string& OpenCommand() {
  static const std::string v = env("QUORVANE_OPEN_COMMAND", "");
  return v;
}
const std::string& Hotkey() {
  static const std::string v = env("QUORVANE_HOTKEY", "");
  return v;
}
bool StartHidden() {
  static const bool v = [] {
    const bool hidden = env("QUORVANE_START_HIDDEN", "") == "1";
    // Must follow the read above; later calls return the stored result, so they don't miss the
    // variable.
    UnsetEnv("QUORVANE_START_HIDDEN");
    return hidden;
  }();
  return v;
}

}  // namespace quorvane::settings
