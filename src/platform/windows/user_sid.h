#pragma once
// The user an access token stands for, as its security identifier: to tell whether
// another process runs as this user, and to name and secure the kernel objects
// only this user may open.

#include <windows.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace quorvane::platform::win {

// A SID, copied out of the buffer the system answered with.
using Sid = std::vector<BYTE>;

// The user of `token`, which must allow TOKEN_QUERY.
Expected<Sid> TokenUserSid(HANDLE token);
// The user this process runs as.
Expected<Sid> CurrentUserSid();
// The user a process runs as; fails when it cannot be opened to ask.
Expected<Sid> ProcessUserSid(DWORD pid);
// "S-1-5-21-…"
Expected<std::wstring> SidText(const Sid& sid);

}  // namespace quorvane::platform::win
