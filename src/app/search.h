#pragma once
// Telling a typed path from a search, and the local path style.

#include <cstddef>
#include <string_view>

#include "indexer/path_style.h"

namespace quorvane::app {

// The path style of this machine's file system: POSIX, or Windows with drive C.
const indexer::PathStyle& HostPathStyle();

// Whether the query, exactly as typed, names a path: a drive path ("C:\", "d:/"),
// or text with a "/" or "\" — unless it starts like a scheme or label ("note:a/b",
// "https://…": a first ":" with no separator before it and no white space in
// front of it).
bool isPathQuery(std::string_view query);

// Bounds on what one search may ask for. Typed queries and pasted paths stay far
// below them (a Linux path is at most 4096 bytes); beyond them a search would only
// cost seconds and gigabytes.
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxQueryWords = 32;

// The longest prefix of query within kMaxQueryBytes and kMaxQueryWords
// (white-space separated words), cut between characters: the query itself when it
// is within both.
std::string_view boundQuery(std::string_view query);

}  // namespace quorvane::app
