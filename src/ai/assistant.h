#pragma once
// The assistant conversation and the clipboard AI actions, on top of the gateway
// client. The application's bound methods AskAI, ClearAIHistory and RunClipboardAI
// forward here; the clipboard item itself is looked up by the caller.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_service.h"
#include "ai/locale.h"
#include "common/error.h"
#include "common/json.h"
#include "common/thread_annotations.h"

namespace quorvane::ai {

// What a clipboard action reads from one history item.
struct ClipboardContent {
  std::string Text;
  std::vector<std::string> Files;  // full paths; only their names are sent
};

struct ClipboardAIResponse {
  std::string ItemID;
  std::string Mode;    // as passed in, not normalised
  std::string Prompt;  // the user message that was sent
  std::string Result;  // the gateway's answer, untrimmed

  bool operator==(const ClipboardAIResponse&) const = default;
};
void to_json(OrderedJson& j, const ClipboardAIResponse& r);
void to_json(Json& j, const ClipboardAIResponse& r);

class Assistant {
 public:
  // `service` may be null (the gateway client could not be made); the calls then
  // fail with "ai service not available". `locale` gives the translation target.
  Assistant(std::shared_ptr<AIService> service, std::shared_ptr<UserLocale> locale);

  // Answers with the last five exchanges as context. Questions are answered one at
  // a time, in the order they arrive; a failed question is not remembered.
  Expected<std::string> AskAI(const std::string& question);
  // Forgets the conversation, after any running AskAI has finished.
  void ClearAIHistory();

  // Runs one of "explain", "improve", "summarize", "translate" (matched trimmed and
  // case-insensitively) on a clipboard item, without the conversation history.
  // `item` is empty when no item has `itemId`.
  Expected<ClipboardAIResponse> RunClipboardAI(const std::string& itemId, const std::string& mode,
                                               const std::optional<ClipboardContent>& item);

  // A copy of the conversation, oldest first.
  std::vector<Message> History();

 private:
  static constexpr size_t kMaxHistory = 10;

  const std::shared_ptr<AIService> service_;
  const std::shared_ptr<UserLocale> locale_;
  // Held for the whole of AskAI, network request included.
  Mutex aiHistoryMux_;
  std::vector<Message> aiHistory_ QV_GUARDED_BY(aiHistoryMux_);
};

// The prompt for a clipboard action; empty when the mode is unknown or the content empty.
std::string buildClipboardPrompt(std::string_view mode, std::string_view content, std::string_view locale);

// "The user copied these files:\n" and one "- <name>\n" line per path; empty for no paths.
std::string formatFileList(const std::vector<std::string>& paths);

}  // namespace quorvane::ai
