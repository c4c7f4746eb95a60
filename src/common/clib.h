#pragma once
// Thread-safe forms of the C library calls whose names and signatures differ between
// the C libraries of Linux and Windows.

#include <ctime>
#include <string>

namespace quorvane {

// The broken-down local time of t.
std::tm LocalTime(std::time_t t);

// The C library's text for an errno value.
std::string ErrnoText(int errnum);

// Takes a variable out of the process environment. Not safe beside other threads
// reading the environment.
void UnsetEnv(const char* name);

}  // namespace quorvane
