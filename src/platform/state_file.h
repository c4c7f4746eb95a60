#pragma once
// Reading the JSON files the launcher keeps its state in (clipboard history, launch
// statistics, exchange rates), by one rule: one damaged entry costs that entry, not
// the file. The store's decoder takes what it can use and counts what it skips; a
// file that cannot be read at all is moved beside as "<name>.unreadable" before the
// store writes anything over it; and a store whose file did not load whole never
// deletes that file for being empty.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "platform/env.h"

namespace quorvane::platform {

// Decodes a state file's text into the store's own value: the number of entries it
// skipped, or an error when nothing of the text is usable (not JSON, not the
// expected kind of document).
using StateDecoder = std::function<Expected<std::size_t>(std::string_view text)>;

struct StateFileLoad {
  enum class Outcome {
    kAbsent,      // no file, or one holding only white space: nothing to load
    kLoaded,      // decoded; `skipped` entries were left out
    kSetAside,    // unreadable; now "<name>.unreadable", and the name is free
    kLeftInPlace  // unreadable, and it could not be moved aside: it stays as it is
  };
  Outcome outcome = Outcome::kAbsent;
  std::size_t skipped = 0;
  // Why the file was unreadable (kSetAside, kLeftInPlace).
  std::optional<Error> error;

  // The store may write over (or delete) the file: false while an unreadable file
  // still stands under its name.
  bool MayReplace() const { return outcome != Outcome::kLeftInPlace; }
  // The store's state is what the file held, with nothing left out; only then may
  // an empty state mean that the file has nothing worth keeping.
  bool Whole() const { return outcome == Outcome::kAbsent || (outcome == Outcome::kLoaded && skipped == 0); }
};

// Reads `file` (at most `maxBytes`) and hands its text to `decode`. Skipped entries
// are logged as "Warning: skipped <n> unreadable entries of <what>"; a file moved
// aside as "Warning: kept unreadable <what> file as <path>"; one that could not be
// moved aside with "⚠". The error itself is the caller's to log. The file is read
// and moved through `env`.
StateFileLoad LoadStateFile(const std::filesystem::path& file, std::string_view what, const StateDecoder& decode,
                            Env& env = SystemEnv(), std::size_t maxBytes = std::size_t{1} << 30);

// "<file>.unreadable".
std::filesystem::path UnreadablePath(const std::filesystem::path& file);

}  // namespace quorvane::platform
