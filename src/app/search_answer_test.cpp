#include "app/search_answer.h"

#include <gtest/gtest.h>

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

// Every record comes back with all its fields and its own icon; each distinct
// icon is sent once, however many records show it.
TEST(SearchAnswer, CarriesEachIconOnceAndGivesBackEveryRecord) {
  const std::string png = "data:image/png;base64," + std::string(3000, 'A');
  const std::string svg = "data:image/png;base64," + std::string(2000, 'B');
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
      {"icons mixed with none", {file("/a.png", png), folder, file("/b.txt", svg), file("/c.png", png)}, 2},
      {"a result found by forgiving accents", {forgiven, file("/a/resume.txt", "")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderedJson answer = SearchAnswer(c.files);
    EXPECT_EQ(answer["icons"].size(), c.icons);
    EXPECT_EQ(SearchAnswerRecords(answer), OrderedJson(c.files));
  }
  const size_t answerBytes = DumpCompact(SearchAnswer(hundred)).size();
  EXPECT_LT(answerBytes, png.size() + 100 * 200) << "the icon travels once, the rows without it";
}

TEST(SearchAnswer, MalformedAnswersGiveTheRowsThatCanBeRead) {
  OrderedJson answer = SearchAnswer({file("/a.png", "data:x"), file("/b.png", "")});
  answer["rows"][1][7] = 5;  // an icon key past the table
  answer["rows"].push_back(OrderedJson::array({"/short"}));
  const OrderedJson records = SearchAnswerRecords(answer);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["IconData"], "data:x");
  EXPECT_EQ(records[1]["IconData"], "");
  EXPECT_EQ(SearchAnswerRecords(OrderedJson::array()), OrderedJson::array());
}

}  // namespace
}  // namespace quorvane::app
