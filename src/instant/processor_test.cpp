/*
 * Checks the JSON written for results and the way Processor passes queries on and gathers answers.
 * FakeProvider gives the same prepared answer to each query and notes the query in a vector owned
 * by the test, so a test can check both the order of the calls and the text that arrived. The
 * failure test also redirects the log to compare the exact line.
 */
#include "instant/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/log.h"

namespace quorvane::instant {
namespace {

// Answers with fixed results or a fixed error, and records what it was asked.
class FakeProvider final : public Provider {
 public:
  FakeProvider(std::string name, Expected<std::vector<Result>> answer, std::vector<std::string>* seen)
      : name_(std::move(name)), answer_(std::move(answer)), seen_(seen) {}
  Expected<std::vector<Result>> Evaluate(std::string_view query) override {
    // The name goes in front because several providers share one vector: provider "a" asked for
    // 2+2 leaves "a:2+2".
    seen_->push_back(name_ + ":" + std::string(query));
    return answer_;
  }
  std::string_view TypeName() const override { return name_; }

 private:
  std::string name_;
  Expected<std::vector<Result>> answer_;
  // Borrowed, so the vector must outlive the provider; the tests declare it before the Processor
  // for that reason.
  std::vector<std::string>* seen_;
};

Result titled(std::string type, std::string title) {
  Result r;
  r.Type = std::move(type);
  r.Title = std::move(title);
  return r;
}

TEST(ResultJson, KeysInOrderAndEmptyOnesOmitted) {
  Result full{
      .Type = "color",
      .Title = "#FF0000",
      .Subtitle = "rgb(255, 0, 0)",
      .Value = "#FF0000",
      .CopyValue = "#FF0000",
      .Details = {{"RGB", "rgb(255, 0, 0)", "rgb(255, 0, 0)"}, {"Note", "plain", ""}},
      .Color = ColorInfo{"#FF0000", "rgb(255, 0, 0)", "hsl(0°, 100%, 50%)", "#FF0000"},
      .Metadata = {{"z", "last"}, {"a", "first"}},
  };
  // The text comparison pins the order in which to_json sets the keys, not just their values. The
  // metadata is given as z, a and comes out as a, z because std::map sorts its keys.
  EXPECT_EQ(DumpCompact(OrderedJson(full)),
            R"j({"type":"color","title":"#FF0000","subtitle":"rgb(255, 0, 0)","value":"#FF0000",)j"
            R"j("copyValue":"#FF0000","details":[{"label":"RGB","value":"rgb(255, 0, 0)",)j"
            R"j("copyValue":"rgb(255, 0, 0)"},{"label":"Note","value":"plain"}],"color":{"hex":"#FF0000",)j"
            R"j("rgb":"rgb(255, 0, 0)","hsl":"hsl(0°, 100%, 50%)","preview":"#FF0000"},)j"
            R"j("metadata":{"a":"first","z":"last"}})j");

  // Type and title are always written, even when empty; the rest only when set.
  EXPECT_EQ(DumpCompact(OrderedJson(Result{})), R"({"type":"","title":""})");
  Detail emptyRow;
  EXPECT_EQ(DumpCompact(OrderedJson(emptyRow)), R"({"label":"","value":""})");
  // No results give an empty array rather than null, since ToJson starts from
  // OrderedJson::array().
  EXPECT_EQ(DumpCompact(ToJson({})), "[]");
  EXPECT_EQ(DumpCompact(ToJson({titled("calculation", "6")})), R"([{"type":"calculation","title":"6"}])");
}

TEST(Processor, AsksProvidersInOrderWithTrimmedQueryAndConcatenates) {
  std::vector<std::string> seen;
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<FakeProvider>(
      "a", std::vector<Result>{titled("calculation", "1"), titled("calculation", "2")}, &seen));
  // An empty list is not an error: "b" is asked, adds nothing, and "c" is still asked after it.
  providers.push_back(std::make_unique<FakeProvider>("b", std::vector<Result>{}, &seen));
  providers.push_back(std::make_unique<FakeProvider>("c", std::vector<Result>{titled("color", "3")}, &seen));
  Processor p(std::move(providers));

  // The blanks at both ends include a tab and a no-break space (U+00A0), which trimming ASCII
  // blanks alone would leave in the query.
  auto results = p.Evaluate(" \t 2+2 \u00a0");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Title, "1");
  EXPECT_EQ(results[1].Title, "2");
  EXPECT_EQ(results[2].Title, "3");
  EXPECT_EQ(seen, (std::vector<std::string>{"a:2+2", "b:2+2", "c:2+2"}));

  seen.clear();
  EXPECT_TRUE(p.Evaluate("   ").empty());
  EXPECT_TRUE(p.Evaluate("").empty());
  EXPECT_TRUE(seen.empty()) << "a blank query calls no provider";
}

TEST(Processor, FailingProviderIsLoggedOnceAndOthersStillAnswer) {
  std::vector<std::string> seen;
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<FakeProvider>("first", std::vector<Result>{titled("conversion", "x")}, &seen));
  providers.push_back(std::make_unique<FakeProvider>("currency.Provider", Fail("currency rates missing"), &seen));
  providers.push_back(std::make_unique<FakeProvider>("last", std::vector<Result>{titled("color", "y")}, &seen));
  Processor p(std::move(providers));

  std::vector<std::string> lines;
  // The sink writes to a local vector, so it has to be removed again before the test returns.
  log::SetSink([&](std::string_view m) { lines.emplace_back(m); });
  auto results = p.Evaluate("100 pounds");
  log::SetSink(nullptr);

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Title, "x");
  EXPECT_EQ(results[1].Title, "y");
  EXPECT_EQ(lines, (std::vector<std::string>{"instant provider error (currency.Provider): currency rates missing"}));
}

TEST(Processor, WithoutProvidersAnswersNothing) { EXPECT_TRUE(Processor({}).Evaluate("1+1").empty()); }

}  // namespace
}  // namespace quorvane::instant
