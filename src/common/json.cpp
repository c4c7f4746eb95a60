#include "common/json.h"

namespace quorvane {
namespace {

template <class J>
Expected<J> parse(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail("invalid JSON", Error(e.what()));
  }
}

template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Expected<Json> ParseJson(std::string_view text) { return parse<Json>(text); }
Expected<OrderedJson> ParseOrderedJson(std::string_view text) { return parse<OrderedJson>(text); }
std::string DumpIndented(const Json& value) { return dump(value, 2); }
std::string DumpIndented(const OrderedJson& value) { return dump(value, 2); }
std::string DumpCompact(const Json& value) { return dump(value, -1); }
std::string DumpCompact(const OrderedJson& value) { return dump(value, -1); }

}  // namespace quorvane
