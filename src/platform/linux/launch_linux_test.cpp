// Launching backends: pkexec and desktop entries through recording programs, the
// properties view against a stand-in file manager on a private session bus, and
// helper programs run under a clock and an output bound.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/helper_process.h"
#include "platform/launch.h"
#include "platform/linux/argv_recorder.h"
#include "platform/linux/notification_stand_in.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// GDBus checks each call's arguments against this description, so the handler gets only an "as"
// and an "s"; without out arguments the reply is empty.
inline constexpr const char* kFileManagerInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// The desktop's file manager: it records the URIs and startup id of every
// ShowItemProperties call.
class FileManagerStandIn {
 public:
  // The service thread may call the lambda as soon as service_ is built, which works because mu_
  // and calls_ are declared, and so constructed, before it.
  explicit FileManagerStandIn(const std::string& address)
      : service_(address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerInterface,
                 [this](const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation) {
                   onShowItemProperties(parameters, invocation);
                 }) {}
  bool Ok() const { return service_.Ok(); }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void onShowItemProperties(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* uris = nullptr;
    const gchar* startup = nullptr;
    // "@as" gives a reference that must be released below, while "&s" borrows text owned by the
    // parameters.
    g_variant_get(parameters, "(@as&s)", &uris, &startup);
    {
      std::lock_guard lock(mu_);
      for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
        const gchar* uri = nullptr;
        g_variant_get_child(uris, i, "&s", &uri);
        calls_.push_back(uri);
      }
      // Closes the entries of one call, so a call with one URI adds two strings.
      calls_.push_back(std::string("startup=") + startup);
    }
    g_variant_unref(uris);
    // The reply comes after recording, so a client that has its answer finds the call in Calls()
    // without waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::mutex mu_;
  std::vector<std::string> calls_;   // guarded by mu_
  testing::ServiceStandIn service_;  // last: its calls stop before the fields above go
};

class LaunchLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "bin"); }

  // A program writing its arguments to `record` (see WriteArgvRecorder).
  std::string recorder(const std::string& name, const fs::path& record) {
    fs::path p = dir_ / "bin" / name;
    testing::WriteArgvRecorder(p, record, /*withProgramName=*/false);
    return p.string();
  }

  ScratchDir tmp_{"qv-launch-linux"};
  const fs::path dir_ = tmp_.Path();
};

TEST_F(LaunchLinuxTest, ElevationGoesThroughPkexecWithThePathAlone) {
  fs::path record = dir_ / "pkexec.rec";
  recorder("pkexec", record);
  // With bin as the whole PATH the recorder takes the place of a real pkexec, and once it is
  // removed no other can be found.
  testing::ScopedEnv path("PATH", (dir_ / "bin").string());
  // A shell would split or expand the quote, the spaces and $(x); arriving as one argument shows
  // that none is involved.
  const std::string target = (dir_ / "it's $(x) & -y").string();
  ASSERT_TRUE(StartElevated(target).has_value());
  EXPECT_EQ(testing::WaitForRecordedArgv(record), std::vector<std::string>{target});

  EXPECT_FALSE(StartElevated("relative/tool").has_value());
  fs::remove(dir_ / "bin" / "pkexec");
  Status missing = StartElevated(target);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "start pkexec: program not found");
}

TEST_F(LaunchLinuxTest, DesktopEntryCommandGetsTheArgumentsAppended) {
  fs::path record = dir_ / "entry.rec";
  std::string program = recorder("app", record);
  fs::path entry = dir_ / "app.desktop";
  // g_shell_parse_argv splits this into the program, --fixed, "two words", 100%% and %U.
  // LaunchDesktopEntry then drops %U as a field code, turns 100%% into 100% and adds the caller's
  // arguments untouched, the empty one included.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=App\nExec=" << program
                       << " --fixed \"two words\" 100%% %U\n";
  const std::vector<std::string> args = {"--writer", "a;b", "$(touch x)", ""};
  ASSERT_TRUE(LaunchDesktopEntry(entry.string(), args).has_value());
  std::vector<std::string> want = {"--fixed", "two words", "100%"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(testing::WaitForRecordedArgv(record), want);

  std::ofstream(dir_ / "broken.desktop") << "not an entry\n";
  EXPECT_FALSE(LaunchDesktopEntry((dir_ / "broken.desktop").string(), {}).has_value());
  EXPECT_FALSE(LaunchDesktopEntry((dir_ / "missing.desktop").string(), {}).has_value());
}

TEST_F(LaunchLinuxTest, PropertiesAskTheFileManager) {
  testing::PrivateSessionBus bus(dir_ / "bus");
  if (!bus.Ok()) GTEST_SKIP() << bus.Why();
  testing::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  const std::string path = (dir_ / "a b#c.txt").string();

  // Nobody owns the name (and nothing can be activated on this bus).
  Status none = ShowItemProperties(path);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text().rfind("file properties: ", 0), 0u) << none.error().Text();
  EXPECT_NE(none.error().Text().find("org.freedesktop.FileManager1"), std::string::npos) << none.error().Text();

  FileManagerStandIn fm(bus.Address());
  ASSERT_TRUE(fm.Ok());
  ASSERT_TRUE(ShowItemProperties(path).has_value());
  // g_filename_to_uri turns the space into %20 and the # into %23, as a bare # would start a
  // fragment. The startup id is the empty string ShowItemProperties sends.
  EXPECT_EQ(fm.Calls(), (std::vector<std::string>{"file://" + dir_.string() + "/a%20b%23c.txt", "startup="}));
}

TEST(RunHelper, BoundsTimeAndOutput) {
  // A non-zero exit still counts as a result; signal 0 says the program ended by itself.
  auto ok = RunHelper({"/bin/sh", "-c", "printf 'hi\\n'; exit 3"}, milliseconds(20000), 1024);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->output, "hi\n");
  EXPECT_EQ(ok->exitCode, 3);
  EXPECT_EQ(ok->signal, 0);
  EXPECT_FALSE(ok->timedOut);
  EXPECT_FALSE(ok->outputCut);

  // 100 ms against a 30-second sleep: the helper is killed, yet the outcome is a value with
  // timedOut set, not an error.
  auto slow = RunHelper({"/bin/sleep", "30"}, milliseconds(100), 1024);
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->timedOut);
  EXPECT_EQ(slow->signal, SIGKILL);

  // The program yes never stops writing, so with 20 seconds to spare it is the output bound that
  // ends it, and exactly 1000 bytes are kept.
  auto chatty = RunHelper({"/usr/bin/yes"}, milliseconds(20000), 1000);
  ASSERT_TRUE(chatty.has_value());
  EXPECT_TRUE(chatty->outputCut);
  EXPECT_FALSE(chatty->timedOut);
  EXPECT_EQ(chatty->output.size(), 1000u);

  // A helper that cannot be started is an error; a bare name is refused even though sh exists.
  EXPECT_FALSE(RunHelper({"sh", "-c", "true"}, milliseconds(1000), 10).has_value()) << "relative program";
  EXPECT_FALSE(RunHelper({"/no/such/helper"}, milliseconds(1000), 10).has_value());
}

}  // namespace
}  // namespace quorvane::platform
