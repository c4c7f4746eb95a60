/*
 * Reads a user's security identifier out of an access token and turns one into text.
 * CurrentUserSid and ProcessUserSid each open a token with TOKEN_QUERY and pass it to
 * TokenUserSid, which returns a copy that outlives the token. A failing system call comes back as
 * an error.
 */
#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

#include "platform/windows/user_sid.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform::win {

Expected<Sid> TokenUserSid(HANDLE token) {
  DWORD size = 0;
  // Called without a buffer only to learn the size, so its failure is expected and ignored; a size
  // still 0 is the real error.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return Fail(LastError("read the user of an access token"));
  std::vector<BYTE> info(size);
  if (!GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    return Fail(LastError("read the user of an access token"));
  }
  PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  if (!IsValidSid(sid)) return Fail("the access token names no valid user");
  const auto* bytes = static_cast<const BYTE*>(sid);
  // User.Sid points into `info`, which is gone after the return, hence the copy.
  return Sid(bytes, bytes + GetLengthSid(sid));
}

Expected<Sid> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(LastError("open this process's token"));
  Handle token(raw);
  return TokenUserSid(token.Get());
}

Expected<Sid> ProcessUserSid(DWORD pid) {
  // The limited right is enough for OpenProcessToken.
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.Valid()) return Fail(LastError("open process " + std::to_string(pid)));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.Get(), TOKEN_QUERY, &raw)) {
    return Fail(LastError("open the token of process " + std::to_string(pid)));
  }
  Handle token(raw);
  return TokenUserSid(token.Get());
}

Expected<std::wstring> SidText(const Sid& sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return Fail(LastError("write a SID as text"));
  std::wstring out(text);
  LocalFree(text);
  return out;
}

}  // namespace quorvane::platform::win
