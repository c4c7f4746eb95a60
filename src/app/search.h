#pragma once
// Telling a typed path from a search, and the local path style.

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

}  // namespace quorvane::app
