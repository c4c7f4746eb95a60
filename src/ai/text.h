#pragma once
// Unicode-aware text helpers shared by the gateway clients: the texts they handle
// come from users and from the gateway, so trimming, case mapping and length
// limits work on code points, not bytes. Invalid UTF-8 bytes are kept as they are.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quorvane::ai {

// Simple per-code-point case mapping, independent of any locale.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Number of code points.
std::size_t runeCount(std::string_view s);
// The first n code points (all of s when it has fewer).
std::string_view firstRunes(std::string_view s, std::size_t n);

}  // namespace quorvane::ai
