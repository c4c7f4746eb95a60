/*
 * Runs queries through the converter and compares titles, rows and metadata as text, so rounding
 * and the order of units are checked along with the arithmetic. The helper convert reduces an
 * answer to its single result, or to nullopt when there is none, and rows flattens the details for
 * comparison. A change to the order or precision of the unit table therefore changes the strings
 * expected here.
 */
#include "instant/converter/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::instant::converter {
namespace {

// "Label=Value" per detail row, to compare rows in one line.
std::vector<std::string> rows(const Result& r) {
  std::vector<std::string> out;
  for (const auto& d : r.Details) {
    EXPECT_EQ(d.CopyValue, d.Value) << d.Label;
    out.push_back(d.Label + "=" + d.Value);
  }
  return out;
}

// Uses EXPECT because gtest's fatal ASSERT macros cannot stand in a function that returns a value.
// The result is a copy, so it outlives the list it came from.
std::optional<Result> convert(Provider& p, std::string_view query) {
  auto r = p.Evaluate(query);
  EXPECT_TRUE(r.has_value()) << "the converter never reports an error";
  if (!r || r->empty()) return std::nullopt;
  EXPECT_EQ(r->size(), 1u);
  return r->front();
}

TEST(Converter, DistanceWithTarget) {
  Provider p;
  auto r = convert(p, "10 km to mi");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Type, "conversion");
  EXPECT_EQ(r->Title, "6.2137 mi");
  EXPECT_EQ(r->Value, "6.2137 mi");
  EXPECT_EQ(r->CopyValue, "6.2137 mi");
  EXPECT_EQ(r->Subtitle, "10 Kilometers -> Mile");
  // 10 km is 10000 m in the base unit, and the rows follow from that: 10000 / 0.3048 = 32808.399
  // ft. Kilometer and mile are absent as source and target.
  EXPECT_EQ(rows(*r), (std::vector<std::string>{"Meter=10000 m", "Foot=32808.399 ft", "Inch=393700.787 in",
                                                "Centimeter=1000000 cm"}));
  EXPECT_EQ(r->Metadata, (std::map<std::string, std::string>{{"category", "distance"}, {"input", "10 Kilometers"}}));
  EXPECT_FALSE(r->Color.has_value());
}

TEST(Converter, WithoutTargetTheFirstOtherUnitLeads) {
  Provider p;
  auto mile = convert(p, "1 mile");
  ASSERT_TRUE(mile);
  // Meter is registered first in its category, so it leads and the others follow in table order.
  EXPECT_EQ(mile->Title, "1609.344 m");
  EXPECT_EQ(mile->Subtitle, "1 Mile conversions");
  EXPECT_EQ(rows(*mile), (std::vector<std::string>{"Kilometer=1.6093 km", "Foot=5280 ft", "Inch=63360 in",
                                                   "Centimeter=160934.4 cm"}));
  EXPECT_EQ(mile->Metadata.at("input"), "1 Mile");

  auto kb = convert(p, "1 kb");
  ASSERT_TRUE(kb);
  EXPECT_EQ(kb->Title, "1024 B");
  ASSERT_GE(kb->Details.size(), 1u);
  EXPECT_EQ(kb->Details[0].Label, "Megabyte");
  // 1024 bytes are 0.00098 MB, which rounds to 0 at two digits.
  EXPECT_EQ(kb->Details[0].Value, "0 MB");

  // The target equals the source, so the title repeats the input and a single unit is missing from
  // the rows.
  auto same = convert(p, "5 km to km");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Title, "5 km");
  EXPECT_EQ(rows(*same), (std::vector<std::string>{"Meter=5000 m", "Mile=3.1069 mi", "Foot=16404.199 ft",
                                                   "Inch=196850.394 in", "Centimeter=500000 cm"}));
}

TEST(Converter, TemperatureSpeedAndData) {
  Provider p;
  auto f = convert(p, "50f to c");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Title, "10 °C");
  EXPECT_EQ(f->Subtitle, "50 Fahrenheit -> Celsius");
  EXPECT_EQ(rows(*f), (std::vector<std::string>{"Kelvin=283.15 K"}));
  EXPECT_EQ(f->Metadata.at("category"), "temperature");

  auto speed = convert(p, "100 km/h in mph");
  ASSERT_TRUE(speed);
  // The base value is 100 * 1000 / 3600 = 27.778 m/s, and 27.778 / 0.44704 gives 62.14.
  EXPECT_EQ(speed->Title, "62.14 mph");
  EXPECT_EQ(rows(*speed), (std::vector<std::string>{"Meters per second=27.778 m/s", "Knot=54 kn"}));
  EXPECT_EQ(speed->Subtitle, "100 Kilometers per hour -> Miles per hour");
}

// The forms cover each separator, upper case, signs, a leading point, an exponent, and unit names
// that need sanitizing. "+2 ft in in" splits at the first " in ", which leaves "in" as the target.
TEST(Converter, QueryForms) {
  Provider p;
  struct Case {
    const char* query;
    const char* title;  // nullptr: no answer
  } cases[] = {
      {"-40 c to f", "-40 °F"},
      {"1 gb to mb", "1024 MB"},
      {"10 KM TO MI", "6.2137 mi"},
      {"10km to mi", "6.2137 mi"},
      {"10 km into mi", "6.2137 mi"},
      {"10 km -> mi", "6.2137 mi"},
      {"10 km => mi", "6.2137 mi"},
      {"10 km = mi", "6.2137 mi"},
      {"0 c to k", "273.15 K"},
      {"100 ° F to degrees c", "37.78 °C"},
      {"100 degree f in deg c", "37.78 °C"},
      {"36 kilometers per hour to m/s", "10 m/s"},
      {"1 meterspersecond to kph", "3.6 km/h"},
      {"2 lbs to kg", "0.9072 kg"},
      {"1.5e3 g to kg", "1.5 kg"},
      {"+2 ft in in", "24 in"},
      {".5 tb to gb", "512 GB"},
      {"1 kt to km/h", "1.85 km/h"},
      {"10 in to cm", "25.4 cm"},
      {"10km->mi", nullptr},     // arrows need spaces
      {"10 in in cm", nullptr},  // " in " is taken first: the target would be "in cm"
      {"5 kg to km", nullptr},   // categories differ
      {"10 parsecs", nullptr},
      {"10", nullptr},
      {"1,000 m", nullptr},
      {"km to mi", nullptr},
      {"10 km to", nullptr},               // no " to " with a space after: unit text "km to"
      {"10 km per hour to mph", nullptr},  // "km/hour" is no key
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = convert(p, c.query);
    if (c.title == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.query << " gave " << (r ? r->Title : "");
    } else {
      ASSERT_TRUE(r.has_value()) << c.query;
      EXPECT_EQ(r->Title, c.title) << c.query;
    }
  }
}

TEST(Converter, InputWordsUseSingularOnlyForOne) {
  Provider p;
  EXPECT_EQ(convert(p, "1 foot to in")->Metadata.at("input"), "1 Foot");
  EXPECT_EQ(convert(p, "2 foot to in")->Metadata.at("input"), "2 Feet");
  EXPECT_EQ(convert(p, "0 c to f")->Metadata.at("input"), "0 Celsius");
  // The difference of 1e-10 is below the tolerance of 1e-9, so the singular is used.
  EXPECT_EQ(convert(p, "1.0000000001 mi to km")->Metadata.at("input"), "1 Mile");
}

}  // namespace
}  // namespace quorvane::instant::converter
