/*
 * Puts questions and clipboard actions to the gateway client and returns its complete answers.
 * AskAI carries a bounded conversation history, guarded by aiHistoryMux_, while RunClipboardAI
 * sends one self-contained prompt and leaves that history alone. A clipboard item becomes text
 * first, either its own or a list of file names, and buildClipboardPrompt then wraps it in the
 * instruction for the chosen mode.
 */
#include "ai/assistant.h"

#include "ai/text.h"
#include "common/log.h"
#include "indexer/path_style.h"

namespace quorvane::ai {

namespace {
// Said alike by every call that needs the gateway client, as for any absent part.
constexpr const char* kNoService = "ai service not available";
}  // namespace

void to_json(OrderedJson& j, const ClipboardAIResponse& r) {
  j = OrderedJson{{"itemId", r.ItemID}, {"mode", r.Mode}, {"prompt", r.Prompt}, {"result", r.Result}};
}
void to_json(Json& j, const ClipboardAIResponse& r) {
  j = Json{{"itemId", r.ItemID}, {"mode", r.Mode}, {"prompt", r.Prompt}, {"result", r.Result}};
}

Assistant::Assistant(std::shared_ptr<AIService> service, std::shared_ptr<UserLocale> locale)
    : service_(std::move(service)), locale_(std::move(locale)) {}

Expected<std::string> Assistant::AskAI(const std::string& question) {
  if (!service_) return Fail(kNoService);
  // Held during the whole request, so questions are answered one at a time and each sees the turns
  // before it. History and ClearAIHistory wait for a running request too.
  MutexLock lock(aiHistoryMux_);
  log::Printf("AI Query: {}", question);
  // The question goes into a copy, so a failed request leaves the history without an unanswered
  // turn.
  std::vector<Message> messages = aiHistory_;
  messages.push_back({"user", question});
  Expected<std::string> answer = service_->AskWithHistory(messages);
  if (!answer) {
    log::Printf("AI Error: {}", answer.error());
    return answer;
  }
  log::Printf("AI Response: {}", *answer);
  aiHistory_.push_back({"user", question});
  aiHistory_.push_back({"assistant", *answer});
  // Drops the oldest entries from the front. With a limit of 10, for example, 12 entries lose
  // their first two, which are one question and its answer.
  if (aiHistory_.size() > kMaxHistory) {
    aiHistory_.erase(aiHistory_.begin(), aiHistory_.end() - static_cast<std::ptrdiff_t>(kMaxHistory));
  }
  return answer;
}

void Assistant::ClearAIHistory() {
  MutexLock lock(aiHistoryMux_);
  aiHistory_.clear();
  log::Printf("AI history cleared");
}

std::vector<Message> Assistant::History() {
  MutexLock lock(aiHistoryMux_);
  return aiHistory_;
}

Expected<ClipboardAIResponse> Assistant::RunClipboardAI(const std::string& itemId, const std::string& mode,
                                                        const std::optional<ClipboardContent>& item) {
  if (!service_) return Fail(kNoService);
  if (!item) return Fail("clipboard item not found");
  // Text wins over files. Text of white space only counts as empty, so such an item falls back to
  // its file list.
  std::string content(TrimUnicodeSpace(item->Text));
  if (content.empty() && !item->Files.empty()) content = formatFileList(item->Files);
  if (content.empty()) return Fail("clipboard item has no textual content");
  std::string prompt = buildClipboardPrompt(mode, content, locale_ ? locale_->Get() : std::string(kDefaultLocale));
  // The content is known to be non-empty here, so an empty prompt can only mean an unknown mode.
  if (prompt.empty()) return Fail("unsupported ai mode");
  Expected<std::string> answer = service_->AskWithHistory({{"user", prompt}});
  if (!answer) return Fail(answer.error());
  return ClipboardAIResponse{itemId, mode, std::move(prompt), std::move(*answer)};
}

// The mode is matched trimmed and in lower case, so " Explain " works. An empty result stands for
// empty content or an unknown mode, and `locale` affects only "translate".
std::string buildClipboardPrompt(std::string_view mode, std::string_view content, std::string_view locale) {
  if (content.empty()) return "";
  std::string target = normalizeLocaleCode(locale);
  std::string key = toLower(TrimUnicodeSpace(mode));
  if (key == "explain") return fmt::format("Explain the following content in simple, clear language:\n\n{}", content);
  if (key == "improve") {
    return fmt::format("Improve the clarity and tone of the following text while keeping the intent the same:\n\n{}",
                       content);
  }
  if (key == "summarize") {
    return fmt::format("Summarize the following content in three concise bullet points:\n\n{}", content);
  }
  if (key != "translate") return "";
  if (target.empty()) target = kDefaultLocale;
  std::string upper = toUpper(target);
  std::string name = localeDisplayName(target);
  // For the code "de" the label is the display name followed by "(DE)", or just "DE" when no name
  // is known.
  std::string label = name.empty() ? upper : fmt::format("{} ({})", name, upper);
  return fmt::format("Translate the following content into {}. Respond with the translated text only:\n\n{}", label,
                     content);
}

namespace {

// The last element of a path, trailing separators ignored ("." for an empty path,
// a separator for a path made only of them).
std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  // The clipboard reports paths of this OS.
  const std::string_view separators = indexer::PathStyle::Host().Separators();
  size_t end = path.find_last_not_of(separators);
  // Only separators: "///" gives "/" where that is the separator.
  if (end == std::string_view::npos) return path.substr(0, 1);
  // With "/" as separator, "/home/a/docs/" is cut to "/home/a/docs", whose last separator is at
  // index 7, leaving "docs".
  path = path.substr(0, end + 1);
  size_t cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string formatFileList(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string out = "The user copied these files:\n";
  // Only the last path element enters the prompt, not the folders above it. A blank path still
  // gets a line, as ".".
  for (const std::string& path : paths) out += fmt::format("- {}\n", baseName(TrimUnicodeSpace(path)));
  return out;
}

}  // namespace quorvane::ai
