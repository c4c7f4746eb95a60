// The clipboard history file is read back at every start and may have been edited
// or damaged: decoding must fail cleanly on any bytes, and what it accepts must
// survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "clipboard/history_file.h"

namespace {

std::vector<const quorvane::clipboard::Item*> pointers(const std::vector<quorvane::clipboard::Item>& items) {
  std::vector<const quorvane::clipboard::Item*> out;
  for (const auto& item : items) out.push_back(&item);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::clipboard;
  auto first = DecodeHistoryFile(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  std::string text = EncodeHistoryFile(pointers(first->history), pointers(first->pinned));
  auto second = DecodeHistoryFile(text);
  if (!second || second->history != first->history || second->pinned != first->pinned) std::abort();
  return 0;
}
