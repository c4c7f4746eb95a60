/*
 * Runs Assistant against an in-process HTTP gateway, so the checks cover the JSON that goes over
 * the wire as well as the returned values. A networked test sets the reply rule first, then builds
 * an AIService on the gateway's origin and an Assistant with a fixed locale on top. Answers echo
 * the question, which lets a test predict the history and the next request from its questions
 * alone. The last two tests call the prompt builders directly and need no gateway.
 */
#include "ai/assistant.h"

#include <gtest/gtest.h>

#include "ai/testing/fake_gateway.h"
#include "common/log.h"

namespace quorvane::ai {
namespace {

using testing::FakeGateway;

// The gateway answers "answer to <question>", or 502 to a question ending in "fail".
void echoAnswers(FakeGateway& gateway) {
  gateway.ReplyWith([](const httplib::Request& req, httplib::Response& res) {
    // The new question is the last message, behind the system messages and any history, so back()
    // finds it however long the conversation has grown.
    std::string question = OrderedJson::parse(req.body)["messages"].back()["content"];
    // A suffix test rather than equality, because a clipboard action puts its instruction in front
    // of the content: "explain" on "fail" sends a prompt that merely ends in "fail".
    if (question.ends_with("fail")) {
      // The body stays empty, so the client has no error text to read and falls back to the reason
      // phrase, "Bad Gateway".
      res.status = 502;
      return;
    }
    res.set_content(OrderedJson{{"success", true}, {"response", "answer to " + question}}.dump(), "application/json");
  });
}

std::shared_ptr<UserLocale> fixedLocale(std::string lang) {
  // LC_ALL and LC_CTYPE read as empty, so detection moves on to LANG. The string is captured by
  // value because the lookup first runs in UserLocale::Get(), after this function has returned.
  return std::make_shared<UserLocale>([lang](const char* name) { return std::string(name) == "LANG" ? lang : ""; });
}

// The messages after the two system messages.
std::vector<Message> conversationOf(const testing::RecordedRequest& req) {
  std::vector<Message> out;
  // Json() returns a temporary, so the array is copied out of it; a reference to the element would
  // dangle after this statement.
  auto messages = req.Json()["messages"];
  for (size_t i = 2; i < messages.size(); ++i) out.push_back({messages[i]["role"], messages[i]["content"]});
  return out;
}

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so it must
// be replaced before the object goes away.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone while the
  // vector it writes to still exists.
  ~LogCapture() { log::SetSink(nullptr); }
  std::vector<std::string> lines;
};

// Six exchanges make twelve messages against a limit of ten, so the pair for q1 has to drop out as
// a whole and the history must still begin with a user message.
TEST(Assistant, KeepsTheLastFiveExchanges) {
  FakeGateway gateway;
  echoAnswers(gateway);
  Assistant assistant(std::make_shared<AIService>(gateway.Origin()), fixedLocale("en_US"));
  for (int i = 1; i <= 6; ++i) {
    auto answer = assistant.AskAI("q" + std::to_string(i));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, "answer to q" + std::to_string(i));
  }
  std::vector<Message> want;
  for (int i = 2; i <= 6; ++i) {
    want.push_back({"user", "q" + std::to_string(i)});
    want.push_back({"assistant", "answer to q" + std::to_string(i)});
  }
  EXPECT_EQ(assistant.History(), want);

  // The request carries the ten remembered messages plus the new question, eleven in all after the
  // system messages. History is compared before this call because a successful answer changes it
  // again.
  ASSERT_TRUE(assistant.AskAI(" q7 "));
  std::vector<Message> sent = conversationOf(gateway.Requests().back());
  want.push_back({"user", " q7 "});  // the question goes out as typed
  EXPECT_EQ(sent, want);
}

TEST(Assistant, FailedQuestionIsNotRememberedAndIsLogged) {
  FakeGateway gateway;
  echoAnswers(gateway);
  Assistant assistant(std::make_shared<AIService>(gateway.Origin()), fixedLocale("en_US"));
  // Installed before the first question, so the query line, written ahead of the request, is
  // captured along with the outcome line that follows it.
  LogCapture logs;
  auto failed = assistant.AskAI("fail");
  ASSERT_FALSE(failed);
  // The empty 502 body does not decode as a gateway reply, so the text is built from the status
  // and its reason phrase.
  EXPECT_EQ(failed.error().Text(), "gateway error (status 502): Bad Gateway");
  ASSERT_TRUE(assistant.AskAI("hello"));
  // Had the failed question been stored before the request and left there, "fail" would stand
  // first here without an answer.
  EXPECT_EQ(assistant.History(), (std::vector<Message>{{"user", "hello"}, {"assistant", "answer to hello"}}));
  EXPECT_EQ(logs.lines, (std::vector<std::string>{"AI Query: fail", "AI Error: gateway error (status 502): Bad Gateway",
                                                  "AI Query: hello", "AI Response: answer to hello"}));

  assistant.ClearAIHistory();
  EXPECT_TRUE(assistant.History().empty());
  EXPECT_EQ(logs.lines.back(), "AI history cleared");
  ASSERT_TRUE(assistant.AskAI("again"));
  // Looks at the request rather than History(), which shows that the cleared "hello" exchange is
  // no longer sent as context either.
  EXPECT_EQ(conversationOf(gateway.Requests().back()), (std::vector<Message>{{"user", "again"}}));
}

TEST(Assistant, MissingServiceFailsWithoutTouchingAnything) {
  Assistant assistant(nullptr, fixedLocale("en_US"));
  auto ask = assistant.AskAI("q?");
  ASSERT_FALSE(ask);
  EXPECT_EQ(ask.error().Text(), "ai service not available");
  // Mode and content are both valid here, so the null service is the only possible cause of the
  // failure.
  auto run = assistant.RunClipboardAI("id", "explain", ClipboardContent{"text", {}});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "ai service not available");
}

TEST(Assistant, ClipboardActionSendsOnlyThePromptAndLeavesTheConversation) {
  FakeGateway gateway;
  echoAnswers(gateway);
  Assistant assistant(std::make_shared<AIService>(gateway.Origin()), fixedLocale("de_DE.UTF-8"));
  // Puts one exchange into the history, so that a clipboard request which carried the conversation
  // along would show up in the comparison below.
  ASSERT_TRUE(assistant.AskAI("earlier"));

  // Mode and content are both padded. The mode is matched trimmed but returned as passed, while
  // the content reaches the prompt trimmed. "de_DE.UTF-8" normalises to "de-DE", which the prompt
  // shows by its own-language name and in upper case.
  auto run = assistant.RunClipboardAI("item-7", " Translate ", ClipboardContent{"  Good morning  ", {}});
  ASSERT_TRUE(run) << run.error().Text();
  std::string prompt =
      "Translate the following content into Deutsch (Deutschland) (DE-DE). Respond with the translated text "
      "only:\n\nGood morning";
  EXPECT_EQ(*run, (ClipboardAIResponse{"item-7", " Translate ", prompt, "answer to " + prompt}));
  EXPECT_EQ(conversationOf(gateway.Requests().back()), (std::vector<Message>{{"user", prompt}}));
  EXPECT_EQ(gateway.Requests().back().Json()["requestType"], "general");
  // Still the question and answer of "earlier"; the clipboard exchange was not added.
  EXPECT_EQ(assistant.History().size(), 2u);

  // OrderedJson keeps insertion order, so comparing the dumped text checks the order of the keys
  // as well as their names and values.
  EXPECT_EQ(
      OrderedJson(*run).dump(),
      OrderedJson({{"itemId", "item-7"}, {"mode", " Translate "}, {"prompt", prompt}, {"result", run->Result}}).dump());
}

TEST(Assistant, ClipboardActionFailures) {
  FakeGateway gateway;
  echoAnswers(gateway);
  Assistant assistant(std::make_shared<AIService>(gateway.Origin()), fixedLocale("en_US"));
  struct Case {
    std::string mode;
    std::optional<ClipboardContent> item;
    std::string want;
  };
  // The first five cases must be turned down before any request is made. The last one is valid
  // input whose prompt ends in "fail", so the error comes from the gateway instead.
  const Case cases[] = {
      {"explain", std::nullopt, "clipboard item not found"},
      {"explain", ClipboardContent{}, "clipboard item has no textual content"},  // an image entry
      {"explain", ClipboardContent{" \n\t", {}}, "clipboard item has no textual content"},
      {"summarise", ClipboardContent{"text", {}}, "unsupported ai mode"},
      {"", ClipboardContent{"text", {}}, "unsupported ai mode"},
      {"explain", ClipboardContent{"fail", {}}, "gateway error (status 502): Bad Gateway"},
  };
  for (const Case& c : cases) {
    auto run = assistant.RunClipboardAI("id", c.mode, c.item);
    ASSERT_FALSE(run) << c.mode;
    EXPECT_EQ(run.error().Text(), c.want) << c.mode;
  }
  EXPECT_EQ(gateway.Requests().size(), 1u);  // only the one that reached the gateway
  EXPECT_TRUE(assistant.History().empty());
}

TEST(Assistant, FileOnlyItemSendsTheNamesNotThePaths) {
  FakeGateway gateway;
  echoAnswers(gateway);
  Assistant assistant(std::make_shared<AIService>(gateway.Origin()), fixedLocale("en_US"));
  // With no text, the file list becomes the content. The second path is trimmed and loses its
  // trailing slash, giving "photos", and the list's final newline stays in the prompt.
  auto run =
      assistant.RunClipboardAI("f", "EXPLAIN", ClipboardContent{"", {"/home/ann/report.pdf", " /home/ann/photos/ "}});
  ASSERT_TRUE(run) << run.error().Text();
  EXPECT_EQ(run->Prompt,
            "Explain the following content in simple, clear language:\n\n"
            "The user copied these files:\n- report.pdf\n- photos\n");
}

TEST(BuildClipboardPrompt, ModesAndTranslateTargets) {
  // A locale that is empty or does not parse falls back to en-US, and "pt_BR" is normalised before
  // it is shown as PT-BR. "summarizer" proves that the whole mode must match, not just its
  // beginning.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"explain", "en-US", "Explain the following content in simple, clear language:\n\nX"},
      {"improve", "en-US",
       "Improve the clarity and tone of the following text while keeping the intent the same:\n\nX"},
      {" SUMMARIZE ", "en-US", "Summarize the following content in three concise bullet points:\n\nX"},
      {"translate", "pt_BR",
       "Translate the following content into português (Brasil) (PT-BR). Respond with the "
       "translated text only:\n\nX"},
      {"translate", "",
       "Translate the following content into English (United States) (EN-US). Respond with the "
       "translated text only:\n\nX"},
      {"translate", "not a locale",
       "Translate the following content into English (United States) (EN-US). Respond "
       "with the translated text only:\n\nX"},
      {"summarizer", "en-US", ""},
  };
  for (auto [mode, locale, want] : cases) EXPECT_EQ(buildClipboardPrompt(mode, "X", locale), want) << mode;
  // An empty result for a known mode means there was nothing to ask about.
  EXPECT_EQ(buildClipboardPrompt("explain", "", "en-US"), "");
}

TEST(FormatFileList, NamesOnly) {
  EXPECT_EQ(formatFileList({}), "");
  // Trailing slashes are dropped before the name is taken, so "/srv/data//" gives "data". The root
  // has no name of its own and stays "/".
  EXPECT_EQ(formatFileList({"/home/a/notes.txt", "/srv/data//", "plain", "/"}),
            "The user copied these files:\n- notes.txt\n- data\n- plain\n- /\n");
}

}  // namespace
}  // namespace quorvane::ai
