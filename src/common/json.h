#pragma once
// JSON on nlohmann::json. Parsing outside bytes never throws: it gives an Error.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quorvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text; invalid JSON (or invalid UTF-8 in strings) is an Error whose text
// starts with "invalid JSON".
Expected<Json> ParseJson(std::string_view text);
Expected<OrderedJson> ParseOrderedJson(std::string_view text);

// Serialises the way stored files are written: indented by two spaces. Invalid
// UTF-8 in strings is replaced rather than thrown on.
std::string DumpIndented(const Json& value);
std::string DumpIndented(const OrderedJson& value);
// Compact form for wire messages.
std::string DumpCompact(const Json& value);
std::string DumpCompact(const OrderedJson& value);

}  // namespace quorvane
