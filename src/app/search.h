#pragma once
// Telling a typed path from a search.

#include <string_view>

namespace quorvane::app {

// Whether the query, exactly as typed, names a path: a drive path ("C:\", "d:/"),
// or text with a "/" or "\" — unless it starts like a scheme or label ("note:a/b",
// "https://…": a first ":" with no separator before it and no white space in
// front of it).
bool isPathQuery(std::string_view query);

}  // namespace quorvane::app
