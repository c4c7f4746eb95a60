/*
 * Converts clipboard items between their three forms: platform content to a Snapshot, image bytes
 * to the data URL an Item stores, and items to and from JSON. Snapshots and items are hashed
 * through the same contentHash, so a fresh capture can be matched with an item loaded from a file.
 * For that, computeItemHash first turns the stored image back into raw bytes. The JSON readers
 * report failures as a Status, and ItemFromJson passes on the first one.
 */
#include "clipboard/item.h"

#include <limits>

#include "common/random.h"
#include "common/utf8.h"

namespace quorvane::clipboard {
namespace {

std::string joinFiles(const std::vector<std::string>& files, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += separator;
    out += files[i];
  }
  return out;
}

// The NUL after each field keeps the borders visible: text "ab" with empty RTF differs from text
// "a" with RTF "b". Source application and title are not part of the input, so equal hashes do not
// mean equal items.
std::string contentHash(std::string_view text, std::string_view rtf, std::string_view mime,
                        const std::vector<std::string>& files, std::string_view png) {
  std::string input;
  // Only a size estimate: 4 for the separators and 64 bytes per file path. Longer paths just make
  // the string grow.
  input.reserve(text.size() + rtf.size() + mime.size() + png.size() + 4 + files.size() * 64);
  input.append(text).push_back('\0');
  input.append(rtf).push_back('\0');
  input.append(mime).push_back('\0');
  input.append(joinFiles(files, "|")).push_back('\0');
  input.append(png);
  return hashString(input);
}

// Any kind other than the first three falls through to the image type.
const char* mimeTypeOf(std::string_view type) {
  if (type == kTypeText) return "text/plain";
  if (type == kTypeRTF) return "application/rtf";
  if (type == kTypeFiles) return "application/x-file-list";
  return "image/png";
}

// A template because both the ordered and the plain JSON type need it. Id, type, createdAt and
// pinned are written even when empty, zero or false; the other fields are left out then, and the
// readers restore the same defaults.
template <class J>
void itemToJson(J& j, const Item& item) {
  j = J::object();
  j["id"] = item.ID;
  j["type"] = item.Type;
  if (!item.Subtypes.empty()) j["subtypes"] = item.Subtypes;
  if (!item.Text.empty()) j["text"] = item.Text;
  if (!item.RTF.empty()) j["rtf"] = item.RTF;
  if (!item.ImageData.empty()) j["imageData"] = item.ImageData.str();
  if (item.ImageWidth != 0) j["imageWidth"] = item.ImageWidth;
  if (item.ImageHeight != 0) j["imageHeight"] = item.ImageHeight;
  if (!item.Files.empty()) j["files"] = item.Files;
  if (!item.MimeType.empty()) j["mimeType"] = item.MimeType;
  if (!item.SourceApp.empty()) j["sourceApp"] = item.SourceApp;
  if (!item.SourceTitle.empty()) j["sourceTitle"] = item.SourceTitle;
  j["createdAt"] = item.CreatedAt;
  j["pinned"] = item.Pinned;
}

// Field readers: an absent key or null leaves the default, a wrong type is an error.
Status readString(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(fmt::format("item field {} is not a string", key));
  out = it->get<std::string>();
  return {};
}

Status readString(const Json& j, const char* key, SharedText& out) {
  std::string text;
  Status st = readString(j, key, text);
  if (st) out = std::move(text);
  return st;
}

// Appends to `out`, and may have added some strings before it fails, so the caller must discard
// the list on an error.
Status readStrings(const Json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail(fmt::format("item field {} is not a list", key));
  for (const Json& v : *it) {
    if (!v.is_string()) return Fail(fmt::format("item field {} holds a non-string", key));
    out.push_back(v.get<std::string>());
  }
  return {};
}

// Accepts only integers that fit the target type; 1.5 and "1" are errors. For a 32-bit field,
// 3000000000 is refused instead of being cut down.
template <class Int>
Status readInteger(const Json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  bool fits = false;
  // Unsigned values are tested first because they count as integers too: 2^63 read as a signed
  // 64-bit number would turn negative and could pass a range check.
  if (it->is_number_unsigned()) {
    fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  } else if (it->is_number_integer()) {
    std::int64_t v = it->get<std::int64_t>();
    fits = v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max();
  }
  if (!fits) return Fail(fmt::format("item field {} is not an integer in range", key));
  out = it->get<Int>();
  return {};
}

Status readBool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Fail(fmt::format("item field {} is not a boolean", key));
  out = it->get<bool>();
  return {};
}

}  // namespace

// The order of the blocks sets the priority: the first kind present becomes the Type, and each one
// present is listed in Subtypes. Content with text and an image gets the text type and
// "text/plain", with both kinds as subtypes. Content with none of the four yields no snapshot,
// even if a source is named.
std::optional<Snapshot> SnapshotFromContent(platform::ClipboardContent content, std::int64_t capturedAt) {
  Snapshot s;
  s.CapturedAt = capturedAt;
  auto add = [&s](const char* kind) {
    if (s.Type.empty()) s.Type = kind;
    s.Subtypes.push_back(kind);
  };
  if (!content.text.empty()) {
    s.Text = std::move(content.text);
    add(kTypeText);
  }
  if (!content.rtf.empty()) {
    s.RTF = std::move(content.rtf);
    add(kTypeRTF);
  }
  if (!content.files.empty()) {
    s.Files = std::move(content.files);
    add(kTypeFiles);
  }
  if (!content.png.empty()) {
    s.ImageData = std::move(content.png);
    s.ImageWidth = content.imageWidth;
    s.ImageHeight = content.imageHeight;
    add(kTypeImage);
  }
  if (s.Type.empty()) return std::nullopt;
  s.MimeType = mimeTypeOf(s.Type);
  s.SourceApp = std::move(content.sourceApp);
  s.SourceTitle = std::move(content.sourceTitle);
  // Comes last because the MIME type and the content fields go into the hash.
  s.Hash = computeSnapshotHash(s);
  return s;
}

std::string hashString(std::string_view data) { return HexEncode(Sha256(data)); }

std::string computeSnapshotHash(const Snapshot& s) {
  return contentHash(s.Text, s.RTF, s.MimeType, s.Files, s.ImageData);
}

// A snapshot hashes raw PNG bytes while an item holds them as Base64 behind a prefix, so the
// prefix is cut and the rest decoded to reach the same hash. Image data without the prefix is
// hashed as it stands.
std::string computeItemHash(const Item& item) {
  const std::string& url = item.ImageData.str();
  std::string png;
  if (url.starts_with(kPNGDataURLPrefix)) {
    auto decoded = Base64Decode(std::string_view(url).substr(kPNGDataURLPrefix.size()));
    // A damaged data URL still gets a hash of its own rather than the empty image's.
    png = decoded ? std::move(*decoded) : url;
  } else {
    png = url;
  }
  return contentHash(item.Text, item.RTF, item.MimeType, item.Files, png);
}

std::string encodeImage(std::string_view png) {
  // An image-less capture must give an empty string, not a bare prefix, to compare equal to an
  // item without an image.
  if (png.empty()) return {};
  std::string out(kPNGDataURLPrefix);
  out += Base64Encode(png);
  return out;
}

std::vector<std::string> dedupeStrings(std::vector<std::string> list) {
  if (list.size() < 2) return list;
  std::vector<std::string> out;
  out.reserve(list.size());
  // Keeps the first occurrence and its position, comparing trimmed forms: "a", " a ", "", "b"
  // becomes "a", "b".
  for (const std::string& entry : list) {
    std::string_view trimmed = TrimASCIISpace(entry);
    if (trimmed.empty()) continue;
    bool repeated = false;
    for (const std::string& kept : out) repeated = repeated || kept == trimmed;
    if (!repeated) out.emplace_back(trimmed);
  }
  return out;
}

void to_json(OrderedJson& j, const Item& item) { itemToJson(j, item); }
void to_json(Json& j, const Item& item) { itemToJson(j, item); }

OrderedJson ItemsToJson(const std::vector<Item>& items) {
  OrderedJson list = OrderedJson::array();
  for (const Item& item : items) list.push_back(item);
  return list;
}

// Has three outcomes: an error for malformed input, an empty optional for null, which callers may
// skip, and otherwise the item.
Expected<std::optional<Item>> ItemFromJson(const Json& j) {
  if (j.is_null()) return std::optional<Item>();
  if (!j.is_object()) return Fail("item is not an object");
  Item item;
  // All readers run, left to right, before the loop looks at their results. With several bad
  // fields the error names the first in this order, and the partly filled item is dropped.
  for (Status st :
       {readString(j, "id", item.ID), readString(j, "type", item.Type), readStrings(j, "subtypes", item.Subtypes),
        readString(j, "text", item.Text), readString(j, "rtf", item.RTF), readString(j, "imageData", item.ImageData),
        readInteger(j, "imageWidth", item.ImageWidth), readInteger(j, "imageHeight", item.ImageHeight),
        readStrings(j, "files", item.Files), readString(j, "mimeType", item.MimeType),
        readString(j, "sourceApp", item.SourceApp), readString(j, "sourceTitle", item.SourceTitle),
        readInteger(j, "createdAt", item.CreatedAt), readBool(j, "pinned", item.Pinned)}) {
    if (!st) return Fail(st.error());
  }
  return std::optional<Item>(std::move(item));
}

}  // namespace quorvane::clipboard
