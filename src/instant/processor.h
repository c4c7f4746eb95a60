#pragma once
// Instant answers: the one result shape every provider answers in, the provider
// contract, and the processor that asks each provider in turn.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace quorvane::instant {

// The kind of an answer, one per provider.
using ResultType = std::string;
inline constexpr std::string_view kCalculation = "calculation";
inline constexpr std::string_view kConversion = "conversion";
inline constexpr std::string_view kColor = "color";
inline constexpr std::string_view kCurrency = "currency";

// One label/value row below an answer.
struct Detail {
  std::string Label;
  std::string Value;
  std::string CopyValue;  // omitted from JSON when empty

  bool operator==(const Detail&) const = default;
};

// A colour swatch; all four keys are always written.
struct ColorInfo {
  std::string Hex;      // "#RRGGBB", upper-case digits
  std::string RGB;      // "rgb(r, g, b)"
  std::string HSL;      // "hsl(h°, s%, l%)"
  std::string Preview;  // the colour to paint the swatch with (the hex form)

  bool operator==(const ColorInfo&) const = default;
};

// One instant answer. JSON keys, in this order: type, title, subtitle, value,
// copyValue, details, color, metadata; all but type and title are omitted when
// empty or absent.
struct Result {
  ResultType Type;
  std::string Title;
  std::string Subtitle;
  std::string Value;
  std::string CopyValue;
  std::vector<Detail> Details;
  std::optional<ColorInfo> Color;
  std::map<std::string, std::string> Metadata;  // written with keys in ascending order

  bool operator==(const Result&) const = default;
};

void to_json(OrderedJson& j, const Detail& d);
void to_json(OrderedJson& j, const ColorInfo& c);
void to_json(OrderedJson& j, const Result& r);
// The list the UI receives: a JSON array of results.
OrderedJson ToJson(const std::vector<Result>& results);

// One source of instant answers. A query the provider does not recognise gives an
// empty list; an error means it recognised the query but cannot answer it.
// Evaluate may run on several threads at once.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Expected<std::vector<Result>> Evaluate(std::string_view query) = 0;
  // Names the provider in the processor's log line, e.g. "currency.Provider".
  virtual std::string_view TypeName() const = 0;
};

// Offers each query to its providers in order and concatenates their answers.
// Read-only after construction; Evaluate may run on several threads at once.
class Processor {
 public:
  explicit Processor(std::vector<std::unique_ptr<Provider>> providers);

  // Trims the query; a blank one calls no provider. A provider's error is logged
  // as "instant provider error (<type>): <error>" and its answers are dropped;
  // the other providers still answer. Never fails.
  std::vector<Result> Evaluate(std::string_view query) const;

 private:
  std::vector<std::unique_ptr<Provider>> providers_;
};

}  // namespace quorvane::instant
