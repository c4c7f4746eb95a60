#pragma once
// The one way between UTF-8 text and std::filesystem::path. Paths built from a plain
// std::string, and path::string(), use the ANSI code page on Windows, which turns
// "ä.txt" into "Ã¤.txt"; these go through char8_t and keep every name intact on
// every OS. Invalid UTF-8 is passed on as it is on POSIX systems.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace quorvane
