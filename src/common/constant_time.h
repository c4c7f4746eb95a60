#pragma once
// Comparing secrets (tokens, sign-in states) without telling an attacker, through
// the time taken, how long a prefix of a guess was right.

#include <string_view>

namespace quorvane {

// True when a and b hold the same bytes. The time depends on the lengths only.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quorvane
