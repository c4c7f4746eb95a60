// Clipboard capture and writing against a real X server: a private Xvfb started by the
// suite, xclip as an independent program on the other end, and a helper process (this
// test binary started again) that offers several targets at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "common/random.h"
#include "common/utf8.h"
#include "platform/clipboard_source.h"
#include "platform/fs.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/testing/clipboard_watch_log.h"

// Xlib comes last: it defines macros (Status, Bool, None) that clash with C++ names.
#include <X11/Xlib.h>
#undef Status

// The environment passed to the spawned programs: Xvfb gets it as it is, the helper a copy with
// one more variable.
extern char** environ;

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using x11clip::Target;

// If this variable is set, the test binary acts as the helper, and the value is the directory
// holding the targets.
constexpr const char* kHelperVariable = "QV_CLIPBOARD_HELPER";
constexpr const char* kHelperTitle = "Clipboard helper";

// ---- the helper process ---------------------------------------------------------------

// Offers the targets stored in `dir` (file name: hex of the target name) until its
// standard input closes, after printing "ready".
int runHelper(const fs::path& dir) {
  std::vector<Target> targets;
  for (const auto& file : fs::directory_iterator(dir)) {
    std::string hex = file.path().filename().string();
    std::string name;
    // Two digits make one character, so the file name "54455854" stands for the target TEXT.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    targets.push_back({name, ReadFile(file.path()).value()});
  }
  auto owner = x11clip::ClipboardOwner::Open(std::getenv("DISPLAY"), kHelperTitle);
  // Leaving before "ready" is printed closes the pipe, and the parent's Helper then reports
  // Ready() as false.
  if (!owner || !(*owner)->Offer(std::move(targets))) return 2;
  std::fputs("ready\n", stdout);
  // Output to a pipe is buffered, and without the flush the parent would wait for the line until
  // its timeout.
  std::fflush(stdout);
  char c;
  // Blocks until the parent closes its end. The owner's own thread serves requests in the
  // meantime.
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

// Started as the helper, the binary serves and never reaches the test runner.
[[maybe_unused]] const bool kHelperMode = [] {
  // Runs during static initialisation, before main. _Exit skips static destructors and exit
  // handlers, which suits a process whose test runner never started.
  if (const char* dir = std::getenv(kHelperVariable)) std::_Exit(runHelper(dir));
  return false;
}();

// Owns one helper process and its directory. The constructor returns after the helper reported the
// clipboard as taken, failed or timed out; the destructor ends the process, and the offer with it.
class Helper {
 public:
  // Starts a helper offering `targets`; waits until the clipboard is its.
  explicit Helper(std::initializer_list<Target> targets) {
    dir_ = TempDir() / ("qv-cliphelper-" + HexEncode(SecureRandomBytes(6).value()));
    fs::create_directories(dir_);
    // Names are hex encoded because targets such as "text/uri-list" contain a slash. Each
    // temporary stream is closed at the end of its statement, so the files are complete before the
    // helper starts.
    for (const Target& t : targets) std::ofstream(dir_ / HexEncode(t.name), std::ios::binary) << t.data;
    int in[2], out[2];
    // Close-on-exec matters for in[1]: a helper that inherited the writing end of its own standard
    // input would never see it close. The copies made onto 0 and 1 below do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string variable = std::string(kHelperVariable) + "=" + dir_.string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    // env holds pointers only, so `variable` has to live until the spawn has returned.
    env.push_back(variable.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>("helper"), nullptr};
    // Starts this same binary again, whatever its path. On failure pid_ goes back to -1, which
    // keeps the read loop and the destructor from using it.
    if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The open writing end is what keeps the helper alive. The parent has given up its copy of
    // out[1], so a helper that dies early ends the read loop with an end of file.
    stdin_ = in[1];
    std::string line;
    // Each byte may take up to 20 seconds, so a helper that hangs fails the test instead of
    // blocking it for good.
    pollfd pfd{out[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&pfd, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready_ = line == "ready";
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    // Closing comes before waiting: the helper exits only when its input ends, so the other order
    // would wait forever.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  bool Ready() const { return ready_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool ready_ = false;
};

// ---- the X server -----------------------------------------------------------------------

bool onPath(const std::string& program) {
  // The exit status of `command -v` tells whether the shell finds the program. The name goes into
  // the command unquoted, so pass plain program names only.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    // Appends by count, so NUL bytes in the output survive.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Encodes a generated RGB image. Noise keeps the PNG large because it hardly compresses; the plain
// pattern gives a small one.
std::string pngOf(int width, int height, bool noise) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The fixed seed gives the same pixels in every run.
  std::mt19937 rng(7);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      // Rows may be padded beyond width * 3 bytes, so each one starts at a multiple of the
      // rowstride. The cast wraps the pattern at 256: x = 40, y = 1 gives 281, stored as 25.
      pixels[y * gdk_pixbuf_get_rowstride(pixbuf) + x] = static_cast<guchar>(noise ? rng() : x * 7 + y);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Helpers run from the same binary, so this is also the source application expected for what they
// offer.
std::string exeBaseName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// One Xvfb serves the whole suite, while each test opens a clipboard source of its own. If the
// server or xclip is missing, SetUp skips the tests rather than failing them.
class ClipboardX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept so that TearDownTestSuite can put the caller's display back, or unset it if there was
    // none.
    if (const char* d = std::getenv("DISPLAY")) savedDisplay_ = d;
    if (!onPath("Xvfb")) {
      why_ = "Xvfb is not installed";
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb is told to report its display number on descriptor 3, so the writing end of the pipe is
    // placed there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With -displayfd the server picks a free display number itself and writes it followed by a
    // newline, so parallel runs do not collide.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24", nullptr};
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    char c;
    while (rc == 0 && ::poll(&pfd, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    // A reported "5" becomes ":5". A non-empty display_ is also what tells SetUp that a server is
    // there.
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Guards more than a missing server: kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (savedDisplay_) {
      ::setenv("DISPLAY", savedDisplay_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << why_;
    if (!onPath("xclip")) GTEST_SKIP() << "xclip is not installed";
    ::setenv("DISPLAY", display_.c_str(), 1);
    // The source finds its server through DISPLAY, which is why the variable is set just before.
    auto source = OpenClipboardSourceX11();
    ASSERT_TRUE(source.has_value()) << source.error().Text();
    source_ = std::move(*source);
  }

  // xclip takes the clipboard only after it went to the background: reads until
  // `ready` holds (a generous bound keeps a broken build from hanging).
  ClipboardContent ReadUntil(const std::function<bool(const ClipboardContent&)>& ready) {
    ClipboardContent c;
    // 200 rounds with pauses of 50 ms make about 10 seconds, plus the time the reads take.
    for (int i = 0; i < 200; ++i) {
      // "clipboard busy" is expected while xclip takes over in the middle of a read.
      auto content = source_->Read();
      // A failed read and an empty clipboard both count as empty content, and the loop goes on.
      c = content && *content ? **content : ClipboardContent{};
      if (ready(c)) break;
      std::this_thread::sleep_for(50ms);
    }
    // Returned even if `ready` never held, so the caller's own expectations fail and show what was
    // there last.
    return c;
  }

  ClipboardContent ReadAll() {
    auto content = source_->Read();
    EXPECT_TRUE(content.has_value()) << content.error().Text();
    // Empty content lets the test go on to its other expectations after the failure is recorded,
    // instead of dereferencing a missing value.
    if (!content || !*content) return {};
    return **content;
  }

  // xclip stays behind to serve the copy; its output must not be waited for.
  static void Xclip(const std::string& args, const std::string& input) {
    // The input goes through a file, so it may hold any bytes without shell quoting. `args` is
    // pasted into the command as it stands.
    fs::path in = TempDir() / ("qv-clipin-" + HexEncode(SecureRandomBytes(6).value()));
    std::ofstream(in, std::ios::binary) << input;
    std::string command = "xclip -selection clipboard " + args + " < " + in.string() + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The shell opened the file before xclip started, so deleting its name takes no data away from
    // a running process.
    fs::remove(in);
  }

  // Static because the suite's set-up is static and runs once, before any test object exists.
  static inline std::string display_;
  static inline std::string why_;
  static inline pid_t pid_ = -1;
  static inline std::optional<std::string> savedDisplay_;
  std::unique_ptr<ClipboardSource> source_;
};

TEST_F(ClipboardX11Test, TextWithRichTextFromOneOwner) {
  // Both targets come from one owner, since a second owner would replace the first. Outer white
  // space is expected to go, the inner tab to stay, and the RTF to arrive unchanged.
  Helper helper({{"UTF8_STRING", "  \n Grüße aus\tdem Editor \n\n"}, {"text/rtf", "{\\rtf1 Gr\\'fc\\'dfe}"}});
  ASSERT_TRUE(helper.Ready());
  ClipboardContent c = ReadAll();
  EXPECT_EQ(c.text, "Grüße aus\tdem Editor");
  EXPECT_EQ(c.rtf, "{\\rtf1 Gr\\'fc\\'dfe}");
  EXPECT_TRUE(c.files.empty());
  EXPECT_TRUE(c.png.empty());
  EXPECT_EQ(c.sourceApp, exeBaseName());
  EXPECT_EQ(c.sourceTitle, kHelperTitle);
}

// In both cases the read succeeds but yields no content: the outer has_value means no error, the
// inner one that there is something to show.
TEST_F(ClipboardX11Test, BlankTextOrSecretContentIsNotRead) {
  {
    // The inner block ends this helper before the next one starts.
    Helper helper({{"UTF8_STRING", " \t\n "}});
    ASSERT_TRUE(helper.Ready());
    auto content = source_->Read();
    ASSERT_TRUE(content.has_value());
    EXPECT_FALSE(content->has_value());
  }
  // The text alone would be readable; the hint offered beside it makes the whole content off
  // limits.
  Helper helper({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  ASSERT_TRUE(helper.Ready());
  auto content = source_->Read();
  ASSERT_TRUE(content.has_value());
  EXPECT_FALSE(content->has_value());
}

TEST_F(ClipboardX11Test, FileListBecomesLocalPaths) {
  // Two of the five lines survive: the comment, the https address and the file on another host are
  // dropped. %20 becomes a space, and %C3%A9 the two UTF-8 bytes of é.
  Helper helper({{"text/uri-list",
                  "# copied by a file manager\r\nfile:///home/ann/My%20Report%C3%A9.pdf\r\n"
                  "file://localhost/srv/data\r\nhttps://example.org/x\r\nfile://elsewhere/etc/passwd\r\n"}});
  ASSERT_TRUE(helper.Ready());
  ClipboardContent c = ReadAll();
  EXPECT_EQ(c.files, (std::vector<std::string>{"/home/ann/My Reporté.pdf", "/srv/data"}));
}

TEST_F(ClipboardX11Test, LargePNGFromXclipArrivesWholeThroughINCR) {
  std::string png = pngOf(600, 500, true);  // noise does not compress: about 900 KB
  // 600 * 500 * 3 gives 900,000 bytes of pixels. The check makes sure that the picture did not
  // compress to something small, for which the test would prove little.
  ASSERT_GT(png.size(), 512u * 1024);
  Xclip("-t image/png -i", png);
  ClipboardContent c = ReadUntil([](const ClipboardContent& c) { return !c.png.empty(); });
  // Compared inside EXPECT_TRUE so that a failure does not print both images.
  EXPECT_TRUE(c.png == png);  // byte for byte, so its hash is the file's
  EXPECT_EQ(c.imageWidth, 600);
  EXPECT_EQ(c.imageHeight, 500);
}

TEST_F(ClipboardX11Test, OtherImageFormatsAreConvertedToPNG) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr));
  std::string jpeg(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);

  // A 3x2 24-bit bottom-up BMP by hand.
  std::string bmp = "BM";
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  };
  // The file size is 14 + 40 = 54 bytes of headers plus two rows. A row has 3 * 3 = 9 bytes,
  // padded to a multiple of four, so 12, and the total is 78.
  le32(bmp, 54 + 2 * 12);
  le32(bmp, 0);
  // Offset of the pixels, right behind the headers.
  le32(bmp, 54);
  // Size of the info header; 40 is the smallest that bmpSize accepts besides the old 12-byte one.
  le32(bmp, 40);
  le32(bmp, 3);
  // A positive height means that the bottom row comes first.
  le32(bmp, 2);
  // One plane and 0x18 = 24 bits per pixel, two 16-bit fields. The explicit length is needed
  // because the literal contains NUL bytes.
  bmp += std::string("\x01\x00\x18\x00", 4);
  le32(bmp, 0);
  le32(bmp, 2 * 12);
  le32(bmp, 2835);
  le32(bmp, 2835);
  le32(bmp, 0);
  le32(bmp, 0);
  bmp += std::string(2 * 12, '\x7f');

  for (const auto& [target, bytes, w, h] :
       {std::tuple{"image/jpeg", jpeg, 40, 30}, std::tuple{"image/bmp", bmp, 3, 2}}) {
    // A new helper per format, so each read finds a single image target and has to convert it.
    Helper helper({{target, bytes}});
    ASSERT_TRUE(helper.Ready());
    ClipboardContent c = ReadAll();
    // The size is read from the PNG bytes themselves, so the test does not rest only on the
    // numbers reported beside them.
    auto pngSize = clipformats::PNGSize(c.png);
    ASSERT_TRUE(pngSize.has_value()) << target;
    EXPECT_EQ(pngSize->width, w) << target;
    EXPECT_EQ(pngSize->height, h) << target;
    EXPECT_EQ(c.imageWidth, w) << target;
  }
}

TEST_F(ClipboardX11Test, WatchHearsEveryNewOwner) {
  testing::ClipboardWatchLog log(*source_);
  ASSERT_EQ(log.Why(), "");
  Xclip("-i", "first copy");
  EXPECT_TRUE(log.WaitFor("first copy"));
  // A copy made by this very process has to be reported like one from another program.
  ASSERT_TRUE(ClipboardSetText("from the launcher").has_value());
  EXPECT_TRUE(log.WaitFor("from the launcher"));
  log.Stop();
  // Counted after Stop, so later copies can be told from earlier ones.
  size_t count = log.Seen().size();
  Xclip("-i", "after the watch ended");
  // A watch that was still running would need a moment to report the copy; checking at once could
  // pass by luck.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.Seen().size(), count);
}

TEST_F(ClipboardX11Test, SetTextKeepsServingUntilAnotherOwner) {
  // Well above the owner's chunk limit of 256 KiB, so the data goes out in several pieces. Chunks
  // are cut by bytes and may split an accented letter, which the comparison would reveal if they
  // were joined wrongly.
  std::string big;
  for (int i = 0; big.size() < 1'500'000; ++i) big += "line " + std::to_string(i) + " ünïcödé\n";
  ASSERT_TRUE(ClipboardSetText(big).has_value());
  // Twice, long after the call returned, and by another program; big enough for INCR.
  EXPECT_TRUE(run("xclip -selection clipboard -o -t UTF8_STRING") == big);
  EXPECT_TRUE(run("xclip -selection clipboard -o -t UTF8_STRING") == big);
  // Reading trims the text, so the final newline of `big` is missing on this side.
  EXPECT_TRUE(ReadAll().text == TrimUnicodeSpace(big));
  EXPECT_EQ(ReadAll().sourceTitle, "Quorvane");

  ASSERT_TRUE(ClipboardSetText("short").has_value());
  // The plain STRING target has to be served as well, for programs that do not ask for UTF-8.
  EXPECT_EQ(run("xclip -selection clipboard -o -t STRING"), "short");
  Xclip("-i", "someone else");
  // xclip may still be taking over when its command returns, hence the repeated read.
  EXPECT_EQ(ReadUntil([](const ClipboardContent& c) { return c.text == "someone else"; }).text, "someone else");
  // Shows that the clipboard can be taken again after another program had it.
  ASSERT_TRUE(ClipboardSetText("mine again").has_value());
  EXPECT_EQ(ReadAll().text, "mine again");
}

TEST_F(ClipboardX11Test, StuckOwnerFailsTheReadInsteadOfHangingIt) {
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_NE(d, nullptr);
  // The window belongs to a second connection that never looks at its events, so every request to
  // it stays unanswered.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);  // owns the clipboard, never answers
  auto content = source_->Read();
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().Text(), "the clipboard owner did not answer");
  // A silent owner is reported differently from a takeover in progress, so callers can tell the
  // two apart.
  EXPECT_FALSE(content.error().Is(ErrClipboardBusy));
  // Closing the connection destroys the window, and the clipboard is left without an owner.
  XCloseDisplay(d);
}

TEST(ClipboardX11NoDisplay, StartFailsClearly) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv; `saved` itself
  // is only compared with null afterwards.
  std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  auto source = OpenClipboardSourceX11();
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().Text(), "no X display: DISPLAY is not set");
  ::setenv("DISPLAY", ":987", 1);
  // The first failure came from the missing variable; this one has a display name with no server
  // expected behind it.
  source = OpenClipboardSourceX11();
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().Text(), "cannot open X display \":987\"");
  if (saved != nullptr) {
    ::setenv("DISPLAY", keep.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

// ---- checks of outside bytes ----------------------------------------------------------------

// Validity and trimming are the shared text layer's (tested there); STRING is ours.
TEST(ClipboardFormats, Latin1StringTargetBothWays) {
  EXPECT_EQ(clipformats::Latin1ToUTF8("Gr\xFC\xDF"), "Grüß");
  // € is U+20AC, above 0xFF, so it turns into a question mark.
  EXPECT_EQ(clipformats::UTF8ToLatin1("Grüß €"), "Gr\xFC\xDF ?");
  EXPECT_EQ(clipformats::UTF8ToLatin1("a\xFF\xC3"), "a??");  // invalid bytes have no Latin-1 form either
}

TEST(ClipboardFormats, URIListKeepsOnlyLocalFiles) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"file:///a%20b\nfile:/c\n", {"/a b", "/c"}},
      {"file://myhost/x\nfile://other/y\n", {"/x"}},
      {"file:///bad%2\nfile:///nul%00x\nfile:///ok%41\n", {"/okA"}},
      {"file://\nfile:relative\nmailto:a@b\n#file:///c\n\n", {}},
      {std::string("file:///tmp/a\0/x\nfile:///c\n", 27), {"/c"}},  // a raw NUL spoils the entry too
  };
  // In the third case "%2" lacks a digit and "%00" encodes a NUL, so only "/ok%41" is kept, as
  // /okA. The NUL case passes its length of 27, as the string would otherwise end at the NUL and
  // lose the second entry.
  for (const Case& c : cases) EXPECT_EQ(clipformats::ParseURIList(c.body, "myhost"), c.want) << c.body;
}

TEST(ClipboardFormats, ImageHeadersAreCheckedBeforeAnyDecoding) {
  std::string png = pngOf(5, 4, false);
  auto size = clipformats::PNGSize(png);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 5);

  std::string badCRC = png;
  // The header checksum fills bytes 29 to 32, so this flips one bit of it and leaves the header
  // itself intact.
  badCRC[30] ^= 1;
  std::string huge = png;
  huge[16] = '\x7f';  // a giant width, which also breaks the checksum
  // The text is 35 bytes long, so it passes the length check and fails on the signature; the
  // 20-byte piece fails on the length.
  for (const std::string& bad : {std::string("not a png at all, not at all......."), png.substr(0, 20), badCRC, huge}) {
    EXPECT_FALSE(clipformats::PNGSize(bad).has_value());
  }

  // A JPEG and a BMP that claim giant sizes are refused without decoding.
  std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF", 11) + std::string(12, '\0');
  // Type, 12 zero bytes, header size 0x28 = 40, then width and height of 65,535 each: exactly the
  // 26 bytes that bmpSize needs. The JPEG above claims the same sides in its frame header.
  std::string bmp = std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0\xFF\xFF\0\0\xFF\xFF\0\0", 12);
  clipformats::ImageSize ignored;
  for (const auto& [mime, bytes] : {std::pair{"image/jpeg", jpeg}, std::pair{"image/bmp", bmp}}) {
    auto converted = clipformats::ConvertToPNG(mime, bytes, ignored);
    ASSERT_FALSE(converted.has_value()) << mime;
    // The wording shows that the size check refused the image, not the decoder, which would have
    // failed on these bytes as well.
    EXPECT_NE(converted.error().Text().find("out of range"), std::string::npos) << converted.error().Text();
  }
  // Bytes of the wrong kind, or a header that ends before its size, are refused too.
  for (const auto& [mime, bytes, want] :
       {std::tuple{"image/jpeg", bmp, "not a JPEG image"}, std::tuple{"image/bmp", png, "not a BMP image"},
        std::tuple{"image/jpeg", jpeg.substr(0, 8), "without a usable size"}}) {
    auto converted = clipformats::ConvertToPNG(mime, bytes, ignored);
    ASSERT_FALSE(converted.has_value()) << mime;
    EXPECT_NE(converted.error().Text().find(want), std::string::npos) << converted.error().Text();
  }
}

}  // namespace
}  // namespace quorvane::platform
