#pragma once
// Handing a file, folder or URL to the Windows shell with a verb ("open", "runas",
// "properties"), as Explorer would.

#include <string>

#include "common/error.h"

namespace quorvane::platform::win {

struct ShellRequest {
  std::wstring verb{};          // empty: the default verb
  std::wstring file{};          // file, folder or URL
  std::wstring parameters{};    // for programs: the quoted argument list
  bool invokeItemVerb = false;  // verbs of the item's context menu ("properties")
};

// Runs the request on the calling thread, with COM set up for the call.
Status ShellRun(const ShellRequest& request);

}  // namespace quorvane::platform::win
