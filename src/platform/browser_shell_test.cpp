#include "platform/browser_shell.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/eventually.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/testing/event_stream.h"
#include "platform/testing/raw_connection.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;
using testing::RawConnection;
using testing::Trickle;

// Every open request of this test binary goes to a recorder that appends its one
// argument to a file; set before the first read of the setting.
const ScratchDir kRecordDir("qv-shell-test");
// Objects at namespace scope in one source file are initialised in the order they are written, so
// the directory has to come before this path, and the path before the recorder below.
const fs::path kRecordFile = kRecordDir.Path() / "opened.txt";
const bool kRecorderInstalled = [] {
  fs::path script = kRecordDir.Path() / "recorder";
  // The stream is a temporary, so it is closed at the end of the statement, before the script can
  // be run. The quotes around $1 keep an argument with spaces whole, and each run appends one
  // line.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << kRecordFile.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // Static, so that the object outlives the lambda; a plain local would be destroyed on return,
  // before a test could use the setting.
  static const ScopedEnv command("QUORVANE_OPEN_COMMAND", script.string());
  return true;
}();

// Answers a call in one of three ways: a result envelope, an error envelope, or no value for a
// method it doesn't know. The context from Startup lets a call act on the shell as an application
// would, so HideWindow and Emit need Startup to have run.
class FakeHost : public ShellHost {
 public:
  void Startup(ShellContext& ctx) override {
    // Borrowed, and replaced by each Startup: when two shells share a host, it refers to the one
    // started last.
    ctx_ = &ctx;
    ++startups;
  }
  void Shutdown() override { ++shutdowns; }
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    // The arguments and the answer are different JSON types; writing the value out and parsing it
    // again converts one to the other.
    if (method == "Echo") return OrderedJson{{"result", OrderedJson::parse(args.dump())}};
    if (method == "Fail") return OrderedJson{{"error", "it failed"}};
    if (method == "HideWindow") {
      ctx_->WindowHide();
      return OrderedJson{{"result", nullptr}};
    }
    if (method == "Emit") {
      // The first argument is the event name and the second an optional payload: ["hotkey-show"]
      // is emitted with null.
      ctx_->Emit(args.at(0).get<std::string>(), args.size() > 1 ? OrderedJson::parse(args[1].dump()) : nullptr);
      return OrderedJson{{"result", nullptr}};
    }
    return std::nullopt;
  }
  // Atomic because the host can be called on another thread than the one that checks the counts,
  // as when Wait runs in a std::async task.
  std::atomic<int> startups{0}, shutdowns{0};

 private:
  ShellContext* ctx_ = nullptr;
};

const EmbeddedFile kFiles[] = {{"index.html", "<!doctype html><p>page</p>"}, {"app.js", "export {};"}};

class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRecorderInstalled);
    // Port 0 avoids collisions between test runs, so the real port is known only after Start. The
    // shell is stored before the first check that can fail on it, because TearDown runs even after
    // a failed SetUp and dereferences it.
    shell_ = std::make_unique<BrowserShell>(host_, WindowOptions{}, kFiles, 0);
    auto url = shell_->Start();
    ASSERT_TRUE(url.has_value()) << url.error().Text();
    url_ = *url;
    port_ = shell_->Port();
    // Skips the 7 characters of "#token=": a URL ending in "/#token=ab12" gives "ab12".
    token_ = url_.substr(url_.find("#token=") + 7);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  void TearDown() override {
    // Without this request Wait would block for good. The quit test has already waited by now, so
    // both calls must also work on a stopped shell.
    shell_->RequestQuit();
    shell_->Wait();
  }

  // Sends a request that is valid by default; a test passes only what it wants to differ. Tests
  // that expect a status other than 200 use this directly, since call and shellOp check for 200.
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers extra = {},
                       const std::string& contentType = "application/json") {
    httplib::Headers headers{{"Authorization", "Bearer " + token_}};
    for (auto& [k, v] : extra) {
      // httplib's headers are a multimap, so adding a second Authorization would send both; the
      // default has to go first.
      if (k == "Authorization") headers.erase("Authorization");
      headers.emplace(k, v);
    }
    return client_->Post(path.c_str(), headers, body, contentType.c_str());
  }
  // Pastes both strings into the body unescaped: args must be the text of a JSON array, such as
  // ["x"], and method must need no escaping.
  OrderedJson call(const std::string& method, const std::string& args) {
    auto res = post("/bridge/call", R"({"method":")" + method + R"(","args":)" + args + "}");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return OrderedJson::parse(res->body);
  }
  OrderedJson shellOp(const std::string& op, const std::string& args = "[]") {
    auto res = post("/bridge/shell", R"({"op":")" + op + R"(","args":)" + args + "}");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return OrderedJson::parse(res->body);
  }

  // Declared before the shell, and so destroyed after it, because the shell is constructed with a
  // reference to this host.
  FakeHost host_;
  std::unique_ptr<BrowserShell> shell_;
  std::unique_ptr<httplib::Client> client_;
  std::string url_, token_;
  int port_ = 0;
};

TEST_F(BrowserShellTest, PageURLCarriesAFreshTokenOnLoopback) {
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(url_.rfind("http://127.0.0.1:" + std::to_string(port_) + "/#token=", 0), 0u) << url_;
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(host_.startups, 1);

  BrowserShell other(host_, WindowOptions{}, kFiles, 0);
  auto otherURL = other.Start();
  ASSERT_TRUE(otherURL.has_value());
  // Compares the token parts alone; the ports differ as well, so whole URLs would differ even with
  // equal tokens.
  EXPECT_NE(otherURL->substr(otherURL->find("#token=")), url_.substr(url_.find("#token=")));
  other.RequestQuit();
  other.Wait();
}

TEST_F(BrowserShellTest, CallsCarryArgumentsAndEnvelopes) {
  EXPECT_EQ(call("Echo", R"(["report",2,{"a":[true,null]}])").dump(), R"({"result":["report",2,{"a":[true,null]}]})");
  EXPECT_EQ(call("Fail", "[]").dump(), R"({"error":"it failed"})");

  auto unknown = post("/bridge/call", R"({"method":"Nope","args":[]})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  auto unknownOp = post("/bridge/shell", R"({"op":"Nope","args":[]})");
  ASSERT_TRUE(unknownOp);
  EXPECT_EQ(unknownOp->status, 404);

  // In turn: not JSON, not an object, a method that is no string, and arguments that are no array.
  for (const char* bad : {"not json", "[]", R"({"method":1})", R"({"method":"Echo","args":{}})"}) {
    auto res = post("/bridge/call", bad);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
    EXPECT_TRUE(Json::parse(res->body).contains("error"));
  }
}

TEST_F(BrowserShellTest, SecurityRules) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string contentType;
    int want;
  };
  // Each case departs from a valid request in one respect, so the status belongs to that one rule.
  // The token without its scheme is the right token and still gets 401.
  const Case cases[] = {
      {"own origin", {{"Origin", origin}}, "application/json", 200},
      {"charset parameter", {}, "application/json; charset=utf-8", 200},
      {"missing token", {{"Authorization", ""}}, "application/json", 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, "application/json", 401},
      {"token without scheme", {{"Authorization", token_}}, "application/json", 401},
      {"foreign origin", {{"Origin", "http://evil.example"}}, "application/json", 403},
      {"null origin", {{"Origin", "null"}}, "application/json", 403},
      {"other port origin", {{"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
      {"localhost host", {{"Host", "localhost:" + std::to_string(port_)}}, "application/json", 403},
      {"rebound host", {{"Host", "evil.example"}}, "application/json", 403},
      {"plain text", {}, "text/plain", 403},
      {"form", {}, "application/x-www-form-urlencoded", 403},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/bridge/call", "/bridge/shell"}) {
      // Each path needs its own key, "method" or "op"; with the wrong one the cases that want 200
      // would fail.
      std::string body = std::string(path) == "/bridge/call" ? R"({"method":"Echo","args":[]})"
                                                             : R"({"op":"WindowGetState","args":[]})";
      auto res = post(path, body, c.headers, c.contentType);
      ASSERT_TRUE(res) << c.name;
      EXPECT_EQ(res->status, c.want) << c.name << " " << path;
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.name;
    }
  }

  // The token travels in the query here because a browser's EventSource cannot set request
  // headers.
  EXPECT_EQ(client_->Get("/bridge/events")->status, 401);
  EXPECT_EQ(client_->Get("/bridge/events?token=abc")->status, 401);
  EXPECT_EQ(client_->Get("/", {{"Host", "evil.example"}})->status, 403);

  // Nothing answers on another address of this machine.
  httplib::Client other("127.0.0.2", port_);
  // Bounds the wait where the connection attempt is dropped instead of refused.
  other.set_connection_timeout(1);
  EXPECT_FALSE(other.Get("/"));
}

// The server answers from the headers alone: the client has sent no byte of the
// body when the refusal arrives, and the connection is closed after it.
TEST_F(BrowserShellTest, BodiesAreRefusedFromTheirHeadersBeforeAnyIsRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string token = "Authorization: Bearer " + token_ + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string huge = "Content-Length: 100000000\r\n";
  // 8 << 20 is 8388608, so this announces 8388609 bytes, the smallest length over the cap.
  const std::string overCap = "Content-Length: " + std::to_string((8 << 20) + 1) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  struct Case {
    const char* name;
    std::string headers;
    int want;
  };
  // Several cases break two rules at once and so pin the order of the checks: a huge body without
  // a token gets 401 and one with the wrong content type 403, not 413.
  const Case cases[] = {
      {"no token, huge", host + json + huge, 401},
      {"no token, chunked", host + json + chunked, 401},
      {"foreign host, huge", "Host: evil.example\r\n" + token + json + huge, 403},
      {"wrong content type", host + token + "Content-Type: text/plain\r\n" + huge, 403},
      {"token, chunked", host + token + json + chunked, 411},
      {"token, no length", host + token + json, 411},
      {"token, one byte over the cap", host + token + json + overCap, 413},
      {"token, huge, expecting continue", host + token + json + huge + "Expect: 100-continue\r\n", 413},
      {"token, compressed", host + token + json + "Content-Encoding: gzip\r\nContent-Length: 10\r\n", 415},
      {"other method", host + token + json + huge, 405},
      {"body on a page request", host + huge, 400},
  };
  for (const Case& c : cases) {
    // The request line is chosen by the case's name, so renaming either of these two cases turns
    // it into an ordinary POST.
    std::string line = std::string(c.name) == "other method"             ? "PUT /bridge/call HTTP/1.1\r\n"
                       : std::string(c.name) == "body on a page request" ? "GET / HTTP/1.1\r\n"
                                                                         : "POST /bridge/call HTTP/1.1\r\n";
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Connected());
    // The added empty line ends the headers and nothing follows, so a server that waited for the
    // body would not answer.
    ASSERT_TRUE(conn.Send(line + c.headers + "\r\n"));
    EXPECT_EQ(conn.ReadStatus(), c.want) << c.name << "\n" << conn.Received();
    EXPECT_NE(conn.Received().find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(conn.WaitClosed()) << c.name;
  }
  // A body at the cap is read and answered.
  std::string atCap = R"({"method":"Echo","args":[")";
  // The opening text is 26 bytes and the closing one 3, so 8388579 letters bring the body to
  // exactly 8388608 bytes.
  atCap += std::string((8 << 20) - atCap.size() - 3, 'a') + "\"]}";
  // Decoding and echoing 8 MiB takes its time on a busy machine, and longer under Wine:
  // the client waits for the answer as long as the server may take.
  client_->set_read_timeout(60);
  client_->set_write_timeout(60);
  auto res = post("/bridge/call", atCap);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

// Connections that never finish their headers, and more event streams than are
// kept, leave a call its room: the stalled connections that waited longest are
// closed for it, and the oldest streams are ended.
TEST_F(BrowserShellTest, SlowConnectionsAndManyEventStreamsLeaveRoomForCalls) {
  const std::string events =
      "GET /bridge/events?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 24; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(streams.back()->Send(events));
    ASSERT_NE(streams.back()->ReadUntil(": connected").find(": connected"), std::string::npos) << i;
  }
  // The first eight gave way to the last eight: their streams ended.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(streams[i]->ReadUntil("\r\n0\r\n\r\n").find("\r\n0\r\n\r\n"), std::string::npos) << i;
  }

  // Stalled requests: one header byte at a time, each well within any read timeout.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    slow.back()->Send("POST /bridge/call HTTP/1.1\r\n");
  }
  OrderedJson answer;
  {
    Trickle trickle(slow, "X", std::chrono::milliseconds(100));
    client_->set_read_timeout(60);
    answer = call("Echo", R"(["still here"])");
  }
  EXPECT_EQ(answer.dump(), R"({"result":["still here"]})");

  // The streams that were kept still deliver.
  call("Emit", R"(["hotkey-show"])");
  EXPECT_NE(streams.back()->ReadUntil("event: hotkey-show").find("event: hotkey-show"), std::string::npos);
}

// A million-deep argument list is refused as invalid JSON; nothing copies it.
TEST_F(BrowserShellTest, DeeplyNestedArgumentsAreRefusedNotFollowed) {
  const size_t depth = 1'000'000;
  auto res =
      post("/bridge/call", R"({"method":"Echo","args":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Json::parse(res->body)["error"], "invalid request: invalid JSON: nested deeper than 64 levels");
  // Shows that the server still works after the refusal and that modest nesting passes.
  EXPECT_EQ(call("Echo", "[[[1]]]").dump(), R"({"result":[[[1]]]})");
}

TEST_F(BrowserShellTest, BridgeAnswersAreSentUncompressedWhateverTheBrowserAccepts) {
  auto res = post("/bridge/call", R"({"method":"Echo","args":["x"]})", {{"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(res);
  // get_header_value gives an empty string for an absent header, so this expects no
  // Content-Encoding at all.
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(BrowserShellTest, StaticFilesComeFromTheEmbeddedCopyWithCSP) {
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><p>page</p>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(client_->Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client_->Get("/../etc/passwd")->status, 404);
  EXPECT_EQ(client_->Get("/missing.css")->status, 404);
}

// Page files are answered whole: a single range is ignored, and a request for many
// is refused, which thousands of overlapping ranges would otherwise turn into
// thousands of copies of the file.
TEST_F(BrowserShellTest, PageFilesAreAnsweredWholeOrNotAtAllWhateverRangesAreAsked) {
  std::string many = "bytes=0-";
  for (int i = 0; i < 2700; ++i) many += ",0-";
  struct Case {
    std::string range;
    int want;
  };
  const Case cases[] = {{many, 400}, {"bytes=2-,0-1", 400}, {"bytes=0-3", 200}, {"bytes=-2", 200}};
  for (const Case& c : cases) {
    httplib::Client page("127.0.0.1", port_);
    auto res = page.Get("/app.js", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range.substr(0, 20);
    EXPECT_EQ(res->status, c.want) << c.range.substr(0, 20);
    if (c.want == 200) {
      EXPECT_EQ(res->body, "export {};") << c.range;
    } else {
      EXPECT_LT(res->body.size(), 1000u) << c.range.substr(0, 20);
    }
  }
}

TEST_F(BrowserShellTest, EventsStreamDeliversNamesAndPayloads) {
  // The stream is opened before anything is emitted. The text given here belongs to the event
  // emitted last, so the earlier one should have arrived by then.
  testing::EventStream events(port_, token_, "event: hotkey-show\ndata: null\n\n");
  call("Emit", R"(["index-progress",{"current":0,"phase":"scan"}])");
  call("Emit", R"(["hotkey-show"])");
  const std::string received = events.Wait();
  EXPECT_NE(received.find("event: index-progress\ndata: {\"current\":0,\"phase\":\"scan\"}\n\n"), std::string::npos)
      << received;
  EXPECT_LT(received.find("index-progress"), received.find("hotkey-show"));
}

TEST_F(BrowserShellTest, WindowModelAndShellLogSeePageAndApplication) {
  EXPECT_EQ(shellOp("WindowGetState").dump(),
            R"({"result":{"visible":true,"width":700,"height":70,"alwaysOnTop":true}})");
  EXPECT_EQ(shellOp("WindowSetSize", "[700,600]").dump(), R"({"result":null})");
  call("HideWindow", "[]");
  EXPECT_EQ(shellOp("WindowSetAlwaysOnTop", "[false]").dump(), R"({"result":null})");
  EXPECT_EQ(shellOp("WindowGetState").dump(),
            R"({"result":{"visible":false,"width":700,"height":600,"alwaysOnTop":false}})");
  EXPECT_EQ(shellOp("Platform").dump(), R"({"result":")" + std::string(OSName()) + R"("})");
  // Whether or not a desktop clipboard takes it, the log keeps only the length.
  shellOp("ClipboardSetText", R"(["a secret"])");
  // The exact comparison also shows that WindowGetState and Platform leave no entry, and that
  // requests from the page and the application share one log in order. "a secret" is logged as its
  // length, 8.
  EXPECT_EQ(shellOp("ShellLog").dump(),
            R"({"result":[{"op":"WindowSetSize","args":[700,600]},{"op":"WindowHide","args":[]},)"
            R"({"op":"WindowSetAlwaysOnTop","args":[false]},{"op":"ClipboardSetText","args":[8]}]})");
}

TEST_F(BrowserShellTest, OpenRequestsGoToTheOpenCommandUnchangedAsOneArgument) {
  if (OSName() == "windows") {
    GTEST_SKIP() << "the stand-in open command is a POSIX shell script; on Windows, WindowsSpawn tests that "
                    "arguments reach a started program unchanged";
  }
  // The recorder appends, so lines from earlier opens would spoil the exact comparison below.
  fs::remove(kRecordFile);
  EXPECT_EQ(shellOp("BrowserOpenURL", R"(["file:///tmp/a b&c 'd' %20.txt"])").dump(), R"({"result":null})");
  EXPECT_EQ(shellOp("BrowserOpenURL", R"(["https://example.org/?q=a b"])").dump(), R"({"result":null})");
  // This would read as an option to the open command. The refusal is an error envelope with status
  // 200, which shellOp requires.
  OrderedJson refused = shellOp("BrowserOpenURL", R"(["--version"])");
  EXPECT_TRUE(refused.contains("error"));
  // Two lines only: the refused request never reached the recorder. Reading straight away relies
  // on the command having written its line before the reply was sent.
  EXPECT_EQ(ReadFile(kRecordFile).value(), "file:///tmp/a b&c 'd' %20.txt\nhttps://example.org/?q=a b\n");
}

TEST_F(BrowserShellTest, QuitShutsTheApplicationDownOnce) {
  // Wait blocks, so it runs on its own thread while this one sends the Quit that ends it.
  auto waiting = std::async(std::launch::async, [&] { shell_->Wait(); });
  EXPECT_EQ(shellOp("Quit").dump(), R"({"result":null})");
  waiting.get();
  EXPECT_EQ(host_.shutdowns, 1);
  // A repeated Wait must return without a second Shutdown; TearDown calls it once more.
  shell_->Wait();
  EXPECT_EQ(host_.shutdowns, 1);
  EXPECT_FALSE(httplib::Client("127.0.0.1", port_).Get("/"));
}

}  // namespace
}  // namespace quorvane::platform
