#include "common/json.h"

#include <charconv>
#include <vector>

#include "common/utf8.h"

namespace quorvane {
namespace {

struct TooDeep {};

template <class J>
Expected<J> parse(std::string_view text) {
  // The library parses without recursion; the check stops a deep document before
  // anything copies it.
  auto limitDepth = [](int depth, nlohmann::json::parse_event_t event, J&) {
    using Event = nlohmann::json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), limitDepth);
  } catch (const TooDeep&) {
    return Fail("invalid JSON", Error(fmt::format("nested deeper than {} levels", kMaxJsonDepth)));
  } catch (const std::exception& e) {
    return Fail("invalid JSON", Error(e.what()));
  }
}

template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True when the serializer would copy s unchanged: valid UTF-8 without quotes,
// backslashes or control characters. Anything else goes through the library's own
// escaping (and its replacement of invalid bytes), so the output is the same.
bool copiesVerbatim(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (r.Invalid()) return false;
    i += r.length;
  }
  return true;
}

template <class J>
void appendString(std::string& out, const std::string& s) {
  if (!copiesVerbatim(s)) {
    out += dump(J(s), -1);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

template <class Int>
void appendInteger(std::string& out, Int n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The compact dump of the library, byte for byte, without its character-by-character
// escaping of every string: the search answers carry icon images of kilobytes each,
// and escaping them was most of the time an answer took to serialize.
template <class J>
void appendCompact(std::string& out, const J& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString<J>(out, it.key());
        out += ':';
        appendCompact(out, it.value());
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const J& element : value) {
        if (!first) out += ',';
        first = false;
        appendCompact(out, element);
      }
      out += ']';
      return;
    }
    case Type::string:
      return appendString<J>(out, value.template get_ref<const std::string&>());
    case Type::number_integer:
      return appendInteger(out, value.template get<std::int64_t>());
    case Type::number_unsigned:
      return appendInteger(out, value.template get<std::uint64_t>());
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::null:
      out += "null";
      return;
    default:  // floating point, binary, discarded: the library's own notation
      out += dump(value, -1);
      return;
  }
}

template <class J>
std::string dumpCompact(const J& value) {
  std::string out;
  appendCompact(out, value);
  return out;
}

}  // namespace

bool ContainsNulCharacter(const Json& value) {
  auto holdsNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_string() && holdsNul(v->get_ref<const std::string&>())) return true;
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (holdsNul(it.key())) return true;
        pending.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const Json& element : *v) pending.push_back(&element);
    }
  }
  return false;
}

Expected<Json> ParseJson(std::string_view text) { return parse<Json>(text); }
Expected<OrderedJson> ParseOrderedJson(std::string_view text) { return parse<OrderedJson>(text); }
std::string DumpIndented(const Json& value) { return dump(value, 2); }
std::string DumpIndented(const OrderedJson& value) { return dump(value, 2); }
std::string DumpCompact(const Json& value) { return dumpCompact(value); }
std::string DumpCompact(const OrderedJson& value) { return dumpCompact(value); }

}  // namespace quorvane
