#pragma once
// One clipboard history entry, one captured clipboard state, and the content hash that
// tells whether the two hold the same thing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/clipboard_source.h"

namespace quorvane::clipboard {

// The kinds of content, in their order of priority.
using ItemType = std::string;
inline constexpr const char* kTypeText = "text";
inline constexpr const char* kTypeRTF = "rtf";
inline constexpr const char* kTypeFiles = "files";
inline constexpr const char* kTypeImage = "image";

// Prefix of every stored image.
inline constexpr std::string_view kPNGDataURLPrefix = "data:image/png;base64,";

// Immutable text whose copies share one buffer. Items are copied for every notification
// and every search, and an image's data URL runs to megabytes.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: implicit, it stands in for a string
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

  const std::string& str() const {
    static const std::string kEmpty;
    return text_ ? *text_ : kEmpty;
  }
  bool empty() const { return text_ == nullptr; }
  size_t size() const { return str().size(); }

  bool operator==(const SharedText& other) const { return text_ == other.text_ || str() == other.str(); }
  bool operator==(const std::string& other) const { return str() == other; }
  bool operator==(const char* other) const { return str() == other; }

 private:
  std::shared_ptr<const std::string> text_;
};

// One history entry. Towards the page and in the file it has the JSON keys of to_json;
// Hash is never serialised.
struct Item {
  std::string ID;  // random UUID, fixed when the item is created
  ItemType Type;
  std::vector<std::string> Subtypes;  // every kind present: text, rtf, files, image
  std::string Text;
  std::string RTF;
  SharedText ImageData;  // "data:image/png;base64,..."
  int ImageWidth = 0;
  int ImageHeight = 0;
  std::vector<std::string> Files;
  std::string MimeType;
  std::string SourceApp;
  std::string SourceTitle;
  std::int64_t CreatedAt = 0;  // Unix seconds of the latest capture of this content
  bool Pinned = false;
  std::string Hash;

  bool operator==(const Item&) const = default;
};

// One captured clipboard state; fields as in Item, except that ImageData holds the raw
// PNG bytes.
struct Snapshot {
  ItemType Type;
  std::vector<std::string> Subtypes;
  std::string Text;
  std::string RTF;
  std::string ImageData;
  int ImageWidth = 0;
  int ImageHeight = 0;
  std::vector<std::string> Files;
  std::string MimeType;
  std::string SourceApp;
  std::string SourceTitle;
  std::int64_t CapturedAt = 0;  // Unix seconds
  std::string Hash;
};

// Builds the snapshot of a clipboard reading: the first kind present gives the type
// (text, rtf, files, image), every kind present is a subtype, the type gives the MIME
// type, and the hash is computed. Nothing when the reading holds no content.
std::optional<Snapshot> SnapshotFromContent(platform::ClipboardContent content, std::int64_t capturedAt);

// SHA-256 in lower-case hex.
std::string hashString(std::string_view data);
// Hash of text, RTF, MIME type, files joined by "|" and PNG bytes, joined by NUL.
std::string computeSnapshotHash(const Snapshot& snapshot);
// The same hash for an item, taking the PNG bytes from its data URL, so that an item
// and a snapshot of the same content always agree.
std::string computeItemHash(const Item& item);

// "data:image/png;base64,<standard base64>"; empty for no bytes.
std::string encodeImage(std::string_view png);

// Lists of two or more entries come back trimmed, without blank entries and repeats,
// first occurrences in order; shorter lists come back as they are.
std::vector<std::string> dedupeStrings(std::vector<std::string> list);

// Item JSON, keys in this order: id, type, subtypes, text, rtf, imageData, imageWidth,
// imageHeight, files, mimeType, sourceApp, sourceTitle, createdAt, pinned; empty
// subtypes, text, rtf, imageData, files, mimeType, sourceApp, sourceTitle and zero
// image sizes are left out. This is both the "clipboard-updated" payload element and
// the stored form.
void to_json(OrderedJson& j, const Item& item);
void to_json(Json& j, const Item& item);
// The "clipboard-updated" payload: the list of items in order.
OrderedJson ItemsToJson(const std::vector<Item>& items);

// Reads a stored item. JSON null gives nothing; a present key of the wrong type is an
// error. The hash is not computed here.
Expected<std::optional<Item>> ItemFromJson(const Json& j);

}  // namespace quorvane::clipboard
