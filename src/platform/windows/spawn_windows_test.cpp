#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/testing/scratch_dir.h"
#include "platform/helper_process.h"
#include "platform/process.h"
#include "platform/windows/spawn_windows.h"

namespace quorvane::platform {
namespace {

// This test program doubles as the child the tests start: the role comes through
// the environment, which children inherit.
constexpr const wchar_t* kRole = L"QV_SPAWN_TEST_ROLE";

// Runs during static initialization, before main, so a child with a known role ends or hangs here
// and never starts the tests itself. Without a role it returns false and the tests run as usual.
const bool kChildRole = [] {
  const wchar_t* role = ::_wgetenv(kRole);
  if (role == nullptr) return false;
  if (std::wcscmp(role, L"echo") == 0) {
    // Each argument after the program on a line of its own, as the system splits them.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string out;
    for (int i = 1; i < argc; ++i) out += win::Narrow(argv[i]) + "\n";
    DWORD written = 0;
    // Written as raw bytes: the C runtime's text mode would turn each \n into \r\n and spoil the
    // comparison.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    ExitProcess(0);
  }
  if (std::wcscmp(role, L"flood") == 0) {
    std::string chunk(4096, 'x');
    DWORD written = 0;
    // Ends only when a write fails, for instance because the reading end is closed.
    while (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chunk.data(), 4096, &written, nullptr)) {
    }
    ExitProcess(0);
  }
  // Never returns, so this child has to be stopped from outside.
  if (std::wcscmp(role, L"hang") == 0) Sleep(INFINITE);
  if (std::wcscmp(role, L"fail") == 0) ExitProcess(7);
  return false;
}();

std::string self() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return win::Narrow(std::wstring_view(buf, n));
}

// Sets the child's role for the life of the object.
class Role {
 public:
  // The environment belongs to the whole process, so the lives of two Role objects must not
  // overlap.
  explicit Role(const wchar_t* role) { ::_wputenv_s(kRole, role); }
  ~Role() { ::_wputenv_s(kRole, L""); }
};

TEST(WindowsSpawn, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "plain",    "two words",         "",          "quote\"inside", "trailing\\",  "dir with space\\",
      "a\\\\\"b", "\\\\server\\share", "tab\there", "ümlaut ß 日本", "%PATH%&|<>^", "\"",
  };
  Role role(L"echo");
  // The time and size limits are generous, so that only the arguments decide the result.
  auto run = RunHelper(
      [&] {
        std::vector<std::string> argv{self()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(),
      std::chrono::seconds(60), 1 << 20);
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(run->output, expected);
  EXPECT_EQ(run->exitCode, 0);
}

// The quoting the usual splitting (CommandLineToArgvW, the C runtime) undoes:
// backslashes count only before a quote, the closing one included.
TEST(WindowsSpawn, ArgumentsAreQuotedOnlyAsMuchAsTheSplittingNeeds) {
  struct Case {
    std::wstring_view arg;
    std::wstring_view quoted;
  };
  for (const Case& c : {
           Case{L"plain", L"plain"},
           Case{L"", L"\"\""},
           Case{L"two words", L"\"two words\""},
           Case{L"tab\there", L"\"tab\there\""},
           Case{L"quote\"inside", L"\"quote\\\"inside\""},
           Case{L"\"", L"\"\\\"\""},
           Case{L"trailing\\", L"trailing\\"},
           Case{L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
           Case{L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
           Case{L"a\\b c", L"\"a\\b c\""},
           Case{L"\\\\server\\share", L"\\\\server\\share"},
       }) {
    SCOPED_TRACE(win::Narrow(c.arg));
    EXPECT_EQ(win::QuoteArgument(c.arg), c.quoted);
  }
}

TEST(WindowsSpawn, BatchFilesRefuseWhatTheCommandInterpreterWouldAct) {
  for (const char* bad : {"a&calc", "%PATH%", "!x!", "a^b", "a|b", "a<b", "a>b", "(a)", "\"a", "a\nb", "a\rb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(win::CommandLine(L"C:\\tools\\run.CMD", {bad}).has_value());
    EXPECT_FALSE(win::CommandLine(L"C:\\tools\\run.bat", {"ok", bad}).has_value());
    EXPECT_TRUE(win::CommandLine(L"C:\\tools\\run.exe", {bad}).has_value());
  }
  // The system drops trailing dots and spaces from a file name, so these are batch
  // files too.
  for (const wchar_t* batch : {L"C:\\tools\\run.bat.", L"C:\\tools\\run.cmd ", L"C:\\tools\\RUN.BaT. . "}) {
    SCOPED_TRACE(win::Narrow(batch));
    EXPECT_TRUE(win::IsBatchFile(batch));
    EXPECT_FALSE(win::CommandLine(batch, {"a&calc"}).has_value());
  }
  EXPECT_FALSE(win::IsBatchFile(L"C:\\tools\\bat"));
  EXPECT_FALSE(win::IsBatchFile(L"C:\\tools\\run.bat.exe"));
  EXPECT_EQ(win::CommandLine(L"C:\\tools\\run.bat", {"plain", "two words"}).value(),
            L"C:\\tools\\run.bat plain \"two words\"");
  // The command interpreter would act on these in the batch file's own path.
  for (const wchar_t* path : {L"C:\\a&calc\\run.bat", L"C:\\%TEMP%\\run.cmd"}) {
    SCOPED_TRACE(win::Narrow(path));
    EXPECT_FALSE(win::CommandLine(path, {}).has_value());
    EXPECT_TRUE(win::CommandLine(std::wstring(path) + L".exe", {}).has_value());
  }
}

// cmd.exe splits a batch file's arguments at commas, semicolons and equals signs as
// well as at spaces, and takes no backslash for an escape: such arguments are
// quoted whole, and only they.
TEST(WindowsSpawn, BatchFileArgumentsAreQuotedAsTheCommandInterpreterSplits) {
  struct Case {
    const char* arg;
    std::wstring_view quoted;
  };
  for (const Case& c : {
           Case{"a,b", L"\"a,b\""},
           Case{"a;b", L"\"a;b\""},
           Case{"key=value", L"\"key=value\""},
           Case{"dir with space\\", L"\"dir with space\\\""},
           Case{"", L"\"\""},
           Case{"C:\\plain\\", L"C:\\plain\\"},
       }) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(win::CommandLine(L"C:\\tools\\run.bat", {c.arg}).value(),
              L"C:\\tools\\run.bat " + std::wstring(c.quoted));
  }
  EXPECT_EQ(win::CommandLine(L"C:\\my tools\\run.bat", {}).value(), L"\"C:\\my tools\\run.bat\"");

  // And a batch file run so sees each of them as one argument.
  ScratchDir dir("qv-batch");
  const std::filesystem::path script = dir.Path() / "args.cmd";
  std::ofstream(script) << "@echo off\r\n:next\r\nif \"%~1\"==\"\" goto :eof\r\necho [%~1]\r\nshift\r\ngoto next\r\n";
  auto run = RunHelper({win::PathText(script), "a,b", "c;d", "e=f", "g h"}, std::chrono::seconds(60), 1 << 20);
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_EQ(run->output, "[a,b]\r\n[c;d]\r\n[e=f]\r\n[g h]\r\n");
}

// A program that cannot be found and one that starts but exits with a nonzero status both come
// back as errors, told apart by ErrProgramNotFound and the status in the text.
TEST(WindowsSpawn, StartProcessReportsMissingProgramsAndExitStatus) {
  auto missing = StartProcess({"qv-no-such-program-here"}, std::chrono::milliseconds(0));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrProgramNotFound)) << missing.error().Text();

  Role role(L"fail");
  auto failed = StartProcess({self()}, std::chrono::seconds(60));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().Text().find("exited with status 7"), std::string::npos) << failed.error().Text();
}

TEST(WindowsSpawn, HelpersAreStoppedAtTheOutputBoundAndTheTimeLimit) {
  {
    Role role(L"flood");
    // The child writes 4096 bytes at a time, so the bound of 10000 falls inside its third chunk
    // and the output must be cut there exactly.
    auto run = RunHelper({self()}, std::chrono::seconds(60), 10000);
    ASSERT_TRUE(run.has_value()) << run.error().Text();
    EXPECT_TRUE(run->outputCut);
    EXPECT_EQ(run->output.size(), 10000u);
    EXPECT_EQ(run->exitCode, -1);
  }
  {
    Role role(L"hang");
    // Being stopped is a result with a flag and exit code -1, not an error.
    auto run = RunHelper({self()}, std::chrono::milliseconds(200), 1000);
    ASSERT_TRUE(run.has_value()) << run.error().Text();
    EXPECT_TRUE(run->timedOut);
    EXPECT_EQ(run->exitCode, -1);
  }
  // Here there is no result at all, only an error.
  EXPECT_FALSE(RunHelper({"relative.exe"}, std::chrono::seconds(1), 10).has_value());
}

}  // namespace
}  // namespace quorvane::platform
