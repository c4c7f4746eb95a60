/*
 * Reads an amount, a unit and an optional target from the query and answers with the converted
 * values. The constructor puts the built-in units into storage_ and indexes them by name and by
 * category; Evaluate then only reads these tables. Unit names pass through sanitizeUnit both when
 * registered and when asked for, so the two sides meet on the same keys. The amount goes to the
 * base unit once, and from there to each unit shown. What cannot be read or matched gives an empty
 * list, not an error.
 */
#include "instant/converter/converter.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "instant/format.h"
#include "instant/text.h"

namespace quorvane::instant::converter {
namespace {

// from must not be empty, or the loop would find a match at every position and not end. The search
// goes on behind the inserted text, so a replacement is not itself searched.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// The lookup key of a unit text: "° F" and "f" both give "f", "degrees c" gives
// "degc", "kilometers per hour" gives "kilometers/hour".
std::string sanitizeUnit(std::string_view text) {
  std::string s = AsciiLower(TrimUnicodeSpace(text));
  replaceAll(s, "°", "");
  // The plural goes first: with "degree" replaced before it, "degrees c" would become "degsc",
  // which is no key.
  replaceAll(s, "degrees", "deg");
  replaceAll(s, "degree", "deg");
  // Aliases pass through here too, so "meterspersecond" is stored as "meters/second" and a typed
  // "meters per second" finds it.
  replaceAll(s, "per", "/");
  replaceAll(s, " ", "");
  return s;
}

struct ConversionQuery {
  std::string unit;
  std::string target;  // empty without a target
  double amount = 0;
};

// Gives nullopt without a leading number; the unit may come back empty and is not looked up here.
// Both texts are copied into the result, since left and target are views into the local text.
std::optional<ConversionQuery> parseConversionQuery(std::string_view query) {
  std::string text = AsciiLower(TrimUnicodeSpace(query));
  if (text.empty()) return std::nullopt;

  // Without a separator the whole text is amount and unit. List order matters: "10 in to cm" is
  // split at " to " because that is tried before " in ".
  std::string_view left = text;
  std::string_view target;
  // The first separator of the list that occurs wins, wherever it is.
  for (std::string_view sep : {" into ", " to ", " in ", " -> ", " => ", " = "}) {
    size_t at = text.find(sep);
    if (at == std::string::npos) continue;
    left = TrimUnicodeSpace(std::string_view(text).substr(0, at));
    target = TrimUnicodeSpace(std::string_view(text).substr(at + sep.size()));
    break;
  }

  static const RE2 kNumber(R"(^([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?))");
  re2::StringPiece match;
  if (!RE2::PartialMatch(left, kNumber, &match)) return std::nullopt;
  std::string_view number = match;
  std::string_view digits = number;
  // std::from_chars takes a minus sign but no plus. number keeps its sign, because its length is
  // used below to find where the unit starts.
  if (digits.front() == '+') digits.remove_prefix(1);
  double amount = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), amount);
  // An amount too large for a double, such as 1e999, ends here.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

  return ConversionQuery{std::string(TrimUnicodeSpace(left.substr(number.size()))), std::string(target), amount};
}

std::string formatWithUnit(const Unit& unit, double value) {
  return fmt::format("{} {}", FormatNumber(unit.Precision, value), unit.Symbol);
}

std::vector<Unit> builtinUnits() {
  using V = std::vector<std::string>;
  // The conversions are stored as plain function pointers, so these lambdas must not capture
  // anything.
  auto same = [](double x) { return x; };
  // Order matters within a category: without a target, the first unit other than the source
  // becomes the title. The two functions of a unit must be inverse to each other: 50 °F gives (50
  // - 32) * 5 / 9 = 10, and 10 * 9 / 5 + 32 is 50 again.
  return {
      {"meter", "distance", "Meter", "Meters", "m", V{"m", "meter", "meters", "metre", "metres"}, 4, same, same},
      {"kilometer", "distance", "Kilometer", "Kilometers", "km",
       V{"km", "kilometer", "kilometers", "kilometre", "kilometres"}, 4, [](double x) { return x * 1000; },
       [](double x) { return x / 1000; }},
      {"mile", "distance", "Mile", "Miles", "mi", V{"mi", "mile", "miles"}, 4, [](double x) { return x * 1609.344; },
       [](double x) { return x / 1609.344; }},
      {"foot", "distance", "Foot", "Feet", "ft", V{"ft", "foot", "feet"}, 3, [](double x) { return x * 0.3048; },
       [](double x) { return x / 0.3048; }},
      {"inch", "distance", "Inch", "Inches", "in", V{"in", "inch", "inches"}, 3, [](double x) { return x * 0.0254; },
       [](double x) { return x / 0.0254; }},
      {"centimeter", "distance", "Centimeter", "Centimeters", "cm",
       V{"cm", "centimeter", "centimeters", "centimetre", "centimetres"}, 3, [](double x) { return x * 0.01; },
       [](double x) { return x / 0.01; }},
      {"kilogram", "weight", "Kilogram", "Kilograms", "kg", V{"kg", "kilogram", "kilograms"}, 4, same, same},
      {"gram", "weight", "Gram", "Grams", "g", V{"g", "gram", "grams"}, 2, [](double x) { return x / 1000; },
       [](double x) { return x * 1000; }},
      {"pound", "weight", "Pound", "Pounds", "lb", V{"lb", "lbs", "pound", "pounds"}, 4,
       [](double x) { return x * 0.45359237; }, [](double x) { return x / 0.45359237; }},
      {"ounce", "weight", "Ounce", "Ounces", "oz", V{"oz", "ounce", "ounces"}, 4,
       [](double x) { return x * 0.028349523125; }, [](double x) { return x / 0.028349523125; }},
      {"celsius", "temperature", "Celsius", "Celsius", "°C", V{"c", "°c", "celsius", "degc"}, 2, same, same},
      {"fahrenheit", "temperature", "Fahrenheit", "Fahrenheit", "°F", V{"f", "°f", "fahrenheit", "degf"}, 2,
       [](double x) { return (x - 32) * 5 / 9; }, [](double x) { return x * 9 / 5 + 32; }},
      {"kelvin", "temperature", "Kelvin", "Kelvin", "K", V{"k", "kelvin"}, 2, [](double x) { return x - 273.15; },
       [](double x) { return x + 273.15; }},
      {"byte", "data", "Byte", "Bytes", "B", V{"b", "byte", "bytes"}, 2, same, same},
      {"kilobyte", "data", "Kilobyte", "Kilobytes", "KB", V{"kb", "kilobyte", "kilobytes"}, 2,
       [](double x) { return x * 1024; }, [](double x) { return x * 0x1p-10; }},
      {"megabyte", "data", "Megabyte", "Megabytes", "MB", V{"mb", "megabyte", "megabytes"}, 2,
       [](double x) { return x * 1024 * 1024; }, [](double x) { return x * 0x1p-20; }},
      {"gigabyte", "data", "Gigabyte", "Gigabytes", "GB", V{"gb", "gigabyte", "gigabytes"}, 2,
       [](double x) { return x * 1024 * 1024 * 1024; }, [](double x) { return x * 0x1p-30; }},
      {"terabyte", "data", "Terabyte", "Terabytes", "TB", V{"tb", "terabyte", "terabytes"}, 2,
       [](double x) { return x * 1024 * 1024 * 1024 * 1024; }, [](double x) { return x * 0x1p-40; }},
      {"meters_per_second", "speed", "Meters per second", "Meters per second", "m/s",
       V{"m/s", "mps", "meterpersecond", "meterspersecond"}, 3, same, same},
      {"kilometers_per_hour", "speed", "Kilometers per hour", "Kilometers per hour", "km/h",
       V{"km/h", "kmph", "kph", "kilometerperhour", "kilometersperhour"}, 2, [](double x) { return x * 1000 / 3600; },
       [](double x) { return x * 3600 / 1000; }},
      {"miles_per_hour", "speed", "Miles per hour", "Miles per hour", "mph", V{"mph", "mileperhour", "milesperhour"}, 2,
       [](double x) { return x * 0.44704; }, [](double x) { return x / 0.44704; }},
      {"knot", "speed", "Knot", "Knots", "kn", V{"kt", "knot", "knots", "kn"}, 2, [](double x) { return x * 0.514444; },
       [](double x) { return x / 0.514444; }},
  };
}

}  // namespace

Provider::Provider() {
  for (Unit& unit : builtinUnits()) registerUnit(std::move(unit));
}

void Provider::registerUnit(Unit unit) {
  // From here on the unit is read through u, as the parameter has been moved from. A deque does
  // not move its elements when it grows at the end, so the pointers put into both indexes stay
  // valid.
  const Unit& u = storage_.emplace_back(std::move(unit));
  categories_[u.Category].push_back(&u);
  for (const auto& alias : u.Aliases) {
    std::string key = sanitizeUnit(alias);
    // A key met twice goes to the unit registered last.
    if (!key.empty()) units_[key] = &u;
  }
  units_[sanitizeUnit(u.Key)] = &u;
}

Expected<std::vector<Result>> Provider::Evaluate(std::string_view query) {
  std::vector<Result> out;
  if (TrimUnicodeSpace(query).empty()) return out;
  auto q = parseConversionQuery(query);
  if (!q) return out;
  std::string unitKey = sanitizeUnit(q->unit);
  if (unitKey.empty()) return out;
  auto src = units_.find(unitKey);
  if (src == units_.end()) return out;
  const Unit& source = *src->second;
  const Unit* target = nullptr;
  if (!q->target.empty()) {
    auto it = units_.find(sanitizeUnit(q->target));
    if (it == units_.end() || it->second->Category != source.Category) return out;
    target = it->second;
  }

  double base = source.ToBase(q->amount);
  // An amount within 1e-9 of one takes the singular; 0, 2 and -1 take the plural.
  std::string input = fmt::format("{} {}", FormatNumber(source.Precision, q->amount),
                                  std::fabs(q->amount - 1) < 1e-9 ? source.Name : source.Plural);
  Result r{.Type = std::string(kConversion), .Metadata = {{"category", source.Category}, {"input", input}}};
  auto row = [&](const Unit& u) {
    std::string v = formatWithUnit(u, u.FromBase(base));
    return Detail{.Label = u.Name, .Value = v, .CopyValue = v};
  };
  // at() cannot throw: registerUnit files each unit under its category in the same call that makes
  // it findable.
  const auto& siblings = categories_.at(source.Category);
  if (target != nullptr) {
    r.Title = formatWithUnit(*target, target->FromBase(base));
    r.Subtitle = fmt::format("{} -> {}", input, target->Name);
    for (const Unit* u : siblings) {
      // The source is skipped because the input already shows it, the target because it is the
      // title. For "5 km to km" they are the same unit, and just one row drops out.
      if (u != &source && u != target) r.Details.push_back(row(*u));
    }
  } else {
    for (const Unit* u : siblings) {
      if (u == &source) continue;
      // The title doubles as the sign that a leading unit has been found.
      if (r.Title.empty()) {
        r.Title = formatWithUnit(*u, u->FromBase(base));
      } else {
        r.Details.push_back(row(*u));
      }
    }
    if (r.Title.empty()) return out;
    r.Subtitle = fmt::format("{} conversions", input);
  }
  r.Value = r.CopyValue = r.Title;
  out.push_back(std::move(r));
  return out;
}

}  // namespace quorvane::instant::converter
