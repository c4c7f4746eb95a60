#pragma once
// The unit converter: answers "10 km to mi", "50f to c" or "1 gb" with one
// "conversion" result, converting through the base unit of the unit's category
// (meter, kilogram, degree Celsius, byte, meters per second). All units are built in.

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instant/processor.h"

namespace quorvane::instant::converter {

// One of "distance", "weight", "temperature", "data", "speed".
using category = std::string;

struct Unit {
  std::string Key;  // unique identifier
  category Category;
  std::string Name;    // singular display name
  std::string Plural;  // plural display name
  std::string Symbol;  // written after converted values
  std::vector<std::string> Aliases;
  int Precision = 2;  // digits after the point given to FormatNumber
  double (*ToBase)(double) = nullptr;
  double (*FromBase)(double) = nullptr;
};

class Provider final : public instant::Provider {
 public:
  // Registers the built-in table: distance, weight, temperature, data (binary
  // multiples) and speed units.
  Provider();

  Expected<std::vector<Result>> Evaluate(std::string_view query) override;
  std::string_view TypeName() const override { return "converter.Provider"; }

 private:
  void registerUnit(Unit unit);

  // All three are filled by the constructor and read-only afterwards.
  std::deque<Unit> storage_;                                 // stable addresses
  std::unordered_map<std::string, const Unit*> units_;       // by sanitised alias or key
  std::map<category, std::vector<const Unit*>> categories_;  // registration order
};

}  // namespace quorvane::instant::converter
