/*
 * Turns a program name and its arguments into a running process. FindProgram yields a full path,
 * CommandLine joins that path and the arguments into one string under the quoting rules
 * IsBatchFile selects, and Spawn takes both and creates the process. The functions share no state,
 * and failures come back as Expected errors.
 */
#include "platform/windows/spawn_windows.h"

#include <algorithm>
#include <memory>

#include "platform/process.h"

namespace quorvane::platform::win {

std::wstring QuoteArgument(std::wstring_view arg) {
  // An empty argument needs its quotes or it would vanish from the line. A bare trailing backslash
  // may stay single, since no closing quote follows it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  // Each pass takes a run of backslashes plus the character after it, because that character
  // decides how the run is written. The only way out is the break at the end of the argument.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // They precede the closing quote: each must be doubled to stay a backslash.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubling keeps the backslashes literal and the extra one escapes the quote: one backslash
      // before a quote comes out as three, then the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

bool IsBatchFile(const std::filesystem::path& program) {
  // The system drops trailing dots and spaces from a file name: "run.bat. " starts run.bat.
  std::wstring name = program.filename().native();
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  std::wstring ext = std::filesystem::path(name).extension().native();
  // Lowers ASCII letters only, so the result does not depend on the locale.
  std::ranges::transform(ext, ext.begin(), [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; });
  return ext == L".bat" || ext == L".cmd";
}

namespace {

// cmd.exe splits a batch file's arguments at these as well as at spaces; quotes
// keep them in one argument, and no backslash means anything to it.
std::wstring quoteForBatch(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t,;=") == std::wstring_view::npos) return std::wstring(arg);
  // Nothing inside is escaped: CommandLine has already refused arguments holding a quote, which
  // would end the quoting early.
  return L"\"" + std::wstring(arg) + L"\"";
}

}  // namespace

Expected<std::wstring> CommandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const bool batch = IsBatchFile(program);
  // cmd.exe reads the batch file's own path from the command line too.
  if (batch && program.native().find_first_of(L"%&") != std::wstring::npos) {
    return Fail("the path of batch file " + PathText(program) +
                " holds characters the command interpreter would act on");
  }
  std::wstring line = batch ? quoteForBatch(program.native()) : QuoteArgument(program.native());
  for (const std::string& arg : args) {
    // CreateProcessW reads the line up to the first NUL, so the rest would be lost silently.
    if (arg.find('\0') != std::string::npos) return Fail("argument holds a NUL byte");
    if (batch && arg.find_first_of("%!^&|<>()\"\r\n") != std::string::npos) {
      return Fail("argument " + arg + " holds characters the command interpreter would act on");
    }
    line += L' ';
    line += batch ? quoteForBatch(Widen(arg)) : QuoteArgument(Widen(arg));
  }
  return line;
}

Expected<std::filesystem::path> FindProgram(std::string_view name) {
  std::filesystem::path given = PathFromText(name);
  // A colon counts too, so a drive-relative name such as C:tool skips the search.
  if (name.find_first_of("\\/:") != std::string_view::npos) {
    DWORD attrs = GetFileAttributesW(given.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(ErrProgramNotFound);
    return given;
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = SearchPathW(nullptr, given.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return Fail(ErrProgramNotFound);
    // On success n excludes the terminator; when the buffer is too small, n is the size needed
    // including it. A 300-character path first gives 301, and the second call, with 301, returns
    // 300.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(n);
  }
}

Expected<Started> Spawn(const std::filesystem::path& program, std::wstring commandLine, const StdHandles& handles,
                        DWORD flags) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Opened for both reading and writing, as it may stand in for input or for output.
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.Valid()) return std::unexpected(LastError("open NUL"));
  auto pick = [&](HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE ? h : nul.Get(); };
  HANDLE in = pick(handles.input), out = pick(handles.output), err = pick(handles.error);

  // Only the three standard handles are inherited, even while other threads make
  // inheritable handles of their own.
  std::vector<HANDLE> list{in};
  for (HANDLE h : {out, err}) {
    // CreateProcessW rejects a list that names a handle twice, as when output and error share one
    // pipe.
    if (std::ranges::find(list, h) == list.end()) list.push_back(h);
  }
  // They are inheritable only for this start, so that a handle of ours (our error
  // stream) does not stay open to children started elsewhere without a list.
  struct InheritGuard {
    std::vector<std::pair<HANDLE, DWORD>> before;
    ~InheritGuard() {
      for (auto [h, flags] : before) SetHandleInformation(h, HANDLE_FLAG_INHERIT, flags & HANDLE_FLAG_INHERIT);
    }
  } inheritGuard;
  for (HANDLE h : list) {
    DWORD flags = 0;
    if (GetHandleInformation(h, &flags)) inheritGuard.before.emplace_back(h, flags);
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto storage = std::make_unique<std::byte[]>(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return std::unexpected(LastError("attribute list"));
  // Declared after storage, so it is destroyed first, while the list's memory still exists.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } listGuard{attrs};
  // The attribute keeps a pointer to list's elements, so list must stay unchanged until the
  // process is created.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(), list.size() * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return std::unexpected(LastError("attribute list"));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the by-value string. Inheritance must be
  // TRUE for the handle list to work.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Fail(ErrProgramNotFound);
    return std::unexpected(WindowsError("create process", code));
  }
  return Started{Handle(pi.hProcess), Handle(pi.hThread), pi.dwProcessId};
}

}  // namespace quorvane::platform::win
