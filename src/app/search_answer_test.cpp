#include "app/search_answer.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane::app {
namespace {

indexer::FileInfo file(std::string path, std::string icon) {
  indexer::FileInfo f;
  f.Name = path.substr(path.rfind('/') + 1);
  f.Path = std::move(path);
  f.IconData = std::move(icon);
  f.IconPath = "file";
  f.ModTime = 133655808930000000;
  f.Attributes = 32;
  f.FileReference = 7;
  f.ParentReference = 3;
  f.LaunchCount = 2;
  f.LastLaunched = 1700000000;
  f.Size = 12;
  return f;
}

std::vector<std::string> keysOf(const OrderedJson& answer) {
  return answer["iconKeys"].get<std::vector<std::string>>();
}

std::string icon(char c, size_t bytes = 3000) { return "data:image/png;base64," + std::string(bytes, c); }

// Every record comes back with all its fields and its own icon, once the page has
// the data of the answer's keys; a page that holds none of them yet still gets
// every record, with no icon rather than a wrong one.
TEST(SearchAnswer, GivesBackEveryRecordWithTheIconsOfItsKeys) {
  const std::string png = icon('A');
  const std::string txt = icon('B', 2000);
  struct Case {
    const char* name;
    std::vector<indexer::FileInfo> files;
    size_t icons;
  };
  std::vector<indexer::FileInfo> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(file("/pics/p" + std::to_string(i) + ".png", png));
  indexer::FileInfo folder = file("/pics", "");
  folder.IsDir = true;
  indexer::FileInfo forgiven = file("/a/Résumé.pdf", "");
  forgiven.MatchedBy = indexer::Forgiveness::kAccents;
  const Case cases[] = {
      {"no records", {}, 0},
      {"no icons", {file("/a/report.pdf", ""), folder}, 0},
      {"one icon a hundred times", hundred, 1},
      {"icons mixed with none", {file("/a.png", png), folder, file("/b.txt", txt), file("/c.png", png)}, 2},
      {"a result found by forgiving accents", {forgiven, file("/a/resume.txt", "")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IconKeys keys;
    const OrderedJson answer = SearchAnswer(c.files, keys);
    ASSERT_EQ(answer["iconKeys"].size(), c.icons);
    EXPECT_EQ(SearchAnswerRecords(answer, keys.Find(keysOf(answer))), OrderedJson(c.files));

    std::vector<indexer::FileInfo> withoutIcons = c.files;
    for (indexer::FileInfo& f : withoutIcons) f.IconData.clear();
    EXPECT_EQ(SearchAnswerRecords(answer, OrderedJson::object()), OrderedJson(withoutIcons));
  }
  IconKeys keys;
  const std::string sent = DumpCompact(SearchAnswer(hundred, keys));
  EXPECT_EQ(sent.find(png), std::string::npos) << "the answer carries the key, not the icon";
  EXPECT_LT(sent.size(), 100u * 200) << sent.substr(0, 300);
}

// A key names the icon's bytes: the same icon has the same key in every answer and
// every run, another icon another key, so whatever a page kept stays right.
TEST(SearchAnswer, AKeyNamesTheIconsBytes) {
  IconKeys run, laterRun;
  const auto keyIn = [](IconKeys& k, const std::string& data) {
    return keysOf(SearchAnswer({file("/x", data)}, k))[0];
  };
  const std::string a = keyIn(run, icon('A'));
  EXPECT_EQ(keyIn(run, icon('A')), a);
  EXPECT_EQ(keyIn(laterRun, icon('A')), a);
  EXPECT_NE(keyIn(run, icon('C')), a);
  EXPECT_NE(keyIn(run, icon('A') + "="), a);
  EXPECT_EQ(a.size(), 16u);
}

// The kept icons stay within their budget; those of the answer just sent are
// always found, and an icon let go of is found again once an answer shows it again.
TEST(SearchAnswer, KeptIconsStayWithinTheBudgetAndTheLatestAnswerIsFound) {
  // What one kept icon costs: its data URL, its key and the entry.
  const size_t perIcon = icon('a').size() + 16 + iconcache::ByteLru<std::string>::kEntryOverhead;
  IconKeys keys(3 * perIcon);
  const auto answerOf = [](char from, char to) {
    std::vector<indexer::FileInfo> files;
    for (char c = from; c <= to; ++c) files.push_back(file(std::string("/f") + c, icon(c)));
    return files;
  };
  const std::vector<std::string> first = keysOf(SearchAnswer(answerOf('a', 'c'), keys));
  EXPECT_EQ(keys.Find(first).size(), 3u);
  const std::vector<std::string> second = keysOf(SearchAnswer(answerOf('d', 'f'), keys));
  EXPECT_EQ(keys.Find(second).size(), 3u);
  EXPECT_EQ(keys.Find(first).size(), 0u) << "the older icons made room";

  const std::vector<std::string> again = keysOf(SearchAnswer(answerOf('a', 'a'), keys));
  EXPECT_EQ(again[0], first[0]);
  EXPECT_EQ(keys.Find(again), OrderedJson({{first[0], icon('a')}}));
  EXPECT_EQ(keys.Find({"not a key", ""}), OrderedJson::object());
}

TEST(SearchAnswer, MalformedAnswersGiveTheRowsThatCanBeRead) {
  IconKeys keys;
  const OrderedJson good = SearchAnswer({file("/a.png", "data:x"), file("/b.png", "data:y")}, keys);
  const OrderedJson icons = keys.Find(keysOf(good));
  struct Case {
    const char* name;
    std::function<void(OrderedJson&, OrderedJson&)> spoil;
    std::vector<std::string> iconData;  // of the records given back, in order
  };
  const Case cases[] = {
      {"an icon key past the table", [](OrderedJson& a, OrderedJson&) { a["rows"][1][7] = 5; }, {"data:x", ""}},
      {"an icon key that is no number", [](OrderedJson& a, OrderedJson&) { a["rows"][0][7] = "0"; }, {"", "data:y"}},
      {"a row of another length",
       [](OrderedJson& a, OrderedJson&) { a["rows"].push_back(OrderedJson::array({"/short"})); },
       {"data:x", "data:y"}},
      {"a row that is no list", [](OrderedJson& a, OrderedJson&) { a["rows"][0] = "/a.png"; }, {"data:y"}},
      {"no key table", [](OrderedJson& a, OrderedJson&) { a.erase("iconKeys"); }, {"", ""}},
      {"a key that is no text", [](OrderedJson& a, OrderedJson&) { a["iconKeys"][0] = 1; }, {"", "data:y"}},
      {"icon data that is no text",
       [](OrderedJson& a, OrderedJson& i) { i[a["iconKeys"][1].get<std::string>()] = 3; },
       {"data:x", ""}},
      {"icons that are no map", [](OrderedJson&, OrderedJson& i) { i = OrderedJson::array(); }, {"", ""}},
      {"rows that are no list", [](OrderedJson& a, OrderedJson&) { a["rows"] = "x"; }, {}},
      {"fields that are no list", [](OrderedJson& a, OrderedJson&) { a["fields"] = 3; }, {}},
      {"no answer at all", [](OrderedJson& a, OrderedJson&) { a = OrderedJson::array(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedJson answer = good;
    OrderedJson iconsByKey = icons;
    c.spoil(answer, iconsByKey);
    std::vector<std::string> got;
    for (const OrderedJson& record : SearchAnswerRecords(answer, iconsByKey)) {
      got.push_back(record["IconData"].get<std::string>());
      EXPECT_TRUE(record.contains("Path"));
    }
    EXPECT_EQ(got, c.iconData);
  }
}

}  // namespace
}  // namespace quorvane::app
