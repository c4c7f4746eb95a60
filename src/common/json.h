#pragma once
// JSON on nlohmann::json. Parsing outside bytes never throws: it gives an Error.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quorvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// How deep arrays and objects may nest in parsed text. Nothing the launcher reads
// comes near it; a deeper document is hostile, and copying or printing it would
// recurse once per level.
inline constexpr int kMaxJsonDepth = 64;

// Parses text; invalid JSON (or invalid UTF-8 in strings), and arrays or objects
// nested deeper than kMaxJsonDepth, are an Error whose text starts with
// "invalid JSON".
Expected<Json> ParseJson(std::string_view text);
Expected<OrderedJson> ParseOrderedJson(std::string_view text);

// True when a string anywhere in value, object keys included, holds a NUL
// character. Walks without recursion, so any depth is safe.
bool ContainsNulCharacter(const Json& value);

// Serialises the way stored files are written: indented by two spaces. Invalid
// UTF-8 in strings is replaced rather than thrown on.
std::string DumpIndented(const Json& value);
std::string DumpIndented(const OrderedJson& value);
// Compact form for wire messages.
std::string DumpCompact(const Json& value);
std::string DumpCompact(const OrderedJson& value);

}  // namespace quorvane
