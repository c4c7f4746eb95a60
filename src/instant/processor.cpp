/*
 * Runs a trimmed query past each provider in turn, gathers the answers into one list and turns
 * such lists into JSON. The JSON library finds the to_json overloads by argument type, so
 * assigning a Detail, ColorInfo or Result to a JSON value calls them.
 */
#include "instant/processor.h"

#include <exception>

#include "common/log.h"
#include "instant/text.h"

namespace quorvane::instant {

void to_json(OrderedJson& j, const Detail& d) {
  j = OrderedJson::object();
  j["label"] = d.Label;
  j["value"] = d.Value;
  if (!d.CopyValue.empty()) j["copyValue"] = d.CopyValue;
}

void to_json(OrderedJson& j, const ColorInfo& c) {
  j = OrderedJson{{"hex", c.Hex}, {"rgb", c.RGB}, {"hsl", c.HSL}, {"preview", c.Preview}};
}

void to_json(OrderedJson& j, const Result& r) {
  j = OrderedJson::object();
  j["type"] = r.Type;
  j["title"] = r.Title;
  if (!r.Subtitle.empty()) j["subtitle"] = r.Subtitle;
  if (!r.Value.empty()) j["value"] = r.Value;
  if (!r.CopyValue.empty()) j["copyValue"] = r.CopyValue;
  // Converts the vector row by row through the Detail overload, so a row without a copy text has
  // no copyValue key.
  if (!r.Details.empty()) j["details"] = r.Details;
  if (r.Color) j["color"] = *r.Color;
  if (!r.Metadata.empty()) {
    OrderedJson meta = OrderedJson::object();
    for (const auto& [k, v] : r.Metadata) meta[k] = v;
    j["metadata"] = std::move(meta);
  }
}

OrderedJson ToJson(const std::vector<Result>& results) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : results) out.push_back(r);
  return out;
}

Processor::Processor(std::vector<std::unique_ptr<Provider>> providers) : providers_(std::move(providers)) {}

std::vector<Result> Processor::Evaluate(std::string_view query) const {
  std::vector<Result> out;
  query = TrimUnicodeSpace(query);
  if (query.empty()) return out;
  for (const auto& provider : providers_) {
    // Declared outside the try block so that it is still there afterwards; the answer or the
    // caught exception replaces this first value.
    Expected<std::vector<Result>> results = Fail("no answer");
    try {
      results = provider->Evaluate(query);
    } catch (const std::exception& e) {
      // Providers do not throw; should one run out of memory, the others still answer.
      results = Fail(e.what());
    }
    // An exception has become an ordinary error by now, so both kinds of failure are logged and
    // skipped here.
    if (!results) {
      log::Printf("instant provider error ({}): {}", provider->TypeName(), results.error().Text());
      continue;
    }
    for (auto& r : *results) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quorvane::instant
