/*
 * Passes a saved file's text to its store's decoder and reduces the result to one outcome. Absent,
 * blank and decoded files return early; a failed read and a refused decode share the path below,
 * which renames the file and reports whether its name is free.
 */
#include "platform/state_file.h"

#include <system_error>

#include "common/log.h"
#include "common/path_text.h"
#include "common/utf8.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

fs::path UnreadablePath(const fs::path& file) {
  fs::path aside = file;
  // Appended to the whole name, extension included: notes.json becomes notes.json.unreadable.
  aside += ".unreadable";
  return aside;
}

StateFileLoad LoadStateFile(const fs::path& file, std::string_view what, const StateDecoder& decode, Env& env,
                            std::size_t maxBytes) {
  StateFileLoad load;
  std::error_code ec;
  // Looks at a link itself, so a dangling link is not absent: its read fails and it is moved
  // aside.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return load;

  auto text = env.ReadWholeFile(file, maxBytes);
  std::optional<Error> unreadable;
  if (!text) {
    unreadable = text.error();
  } else if (TrimASCIISpace(*text).empty()) {
    return load;
  } else if (auto skipped = decode(*text); !skipped) {
    unreadable = skipped.error();
  } else {
    load.outcome = StateFileLoad::Outcome::kLoaded;
    // With 2 skipped the outcome is still kLoaded, but Whole() is false.
    load.skipped = *skipped;
    if (load.skipped > 0) {
      log::Printf("Warning: skipped {} unreadable {} of {}", load.skipped, load.skipped == 1 ? "entry" : "entries",
                  what);
    }
    return load;
  }

  // Kept under another name, so that whatever the store writes next cannot destroy
  // what may still be recovered by hand.
  load.error = std::move(unreadable);
  const fs::path aside = UnreadablePath(file);
  Status moved = env.RenameFile(file, aside);
  // A rename that happened but whose folder sync failed still freed the name.
  if (!moved && fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
    log::Printf("⚠ Unreadable {} file {} could not be kept aside, so it is left as it is: {}", what, PathToUtf8(file),
                moved.error());
    // The one outcome for which MayReplace() is false.
    load.outcome = StateFileLoad::Outcome::kLeftInPlace;
  } else {
    log::Printf("Warning: kept unreadable {} file as {}", what, PathToUtf8(aside));
    load.outcome = StateFileLoad::Outcome::kSetAside;
  }
  return load;
}

}  // namespace quorvane::platform
