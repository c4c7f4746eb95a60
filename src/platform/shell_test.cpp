/*
 * Exercises the shell's checks with tables of input and expected output, without a real window.
 * RecordingContext stands in for the shell and logs operations that reach it; EchoHost stands in
 * for the application and sends back the method and arguments it got. The dispatch and bridge
 * tests compare replies as compact JSON, then read the log to show that refused requests left no
 * entry. A table's cases share one context, so their order decides what the log holds.
 */
#include <gtest/gtest.h>

#include "platform/os.h"
#include "platform/shell.h"

namespace quorvane::platform {
namespace {

TEST(OpenTargetFromURL, FileURLsBecomeTheExactPathOtherURLsPassWhole) {
  struct Case {
    std::string url;
    std::string want;  // empty: must fail
  };
  const Case cases[] = {
      {"file:///home/a b.txt", "/home/a b.txt"},
      {"file:///tmp/100%20real & 'quoted' #1?.txt", "/tmp/100%20real & 'quoted' #1?.txt"},
      {"FILE:///etc/hosts", "/etc/hosts"},
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"file://host/share/x", ""},
      {"file:relative", ""},
      {"-e", ""},
      {"--help=x:y", ""},
      {"", ""},
      {"https://example.org/\nx", ""},
      {"/home/a b.txt", "/home/a b.txt"},
      {"just words", ""},
  };
  for (const Case& c : cases) {
    auto got = OpenTargetFromURL(c.url);
    // A successful result is never an empty string, so an empty `want` can stand for failure.
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.url;
    } else {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(EmbeddedFiles, LookupServesEntryDocumentAndRefusesEverythingElse) {
  const EmbeddedFile files[] = {{"index.html", "<p>"}, {"img/logo.svg", "<svg/>"}};
  EXPECT_EQ(FindEmbeddedFile(files, "/")->path, "index.html");
  EXPECT_EQ(FindEmbeddedFile(files, "")->path, "index.html");
  EXPECT_EQ(FindEmbeddedFile(files, "/img/logo.svg")->path, "img/logo.svg");
  // Paths are compared literally, so the dots are not resolved to "index.html", although that file
  // is present.
  EXPECT_EQ(FindEmbeddedFile(files, "/img/../index.html"), nullptr);
  EXPECT_EQ(FindEmbeddedFile(files, "/missing.js"), nullptr);
  // Extensions match without regard to case, and a dot in a directory name starts no extension.
  EXPECT_EQ(ContentTypeFor("app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("img.d/noext"), "application/octet-stream");
}

// Records what the dispatcher asked of the window.
class RecordingContext : public ShellContext {
 public:
  void Emit(std::string_view, const OrderedJson&) override {}
  void WindowSetSize(int w, int h) override { log.Record("WindowSetSize", OrderedJson::array({w, h})); }
  void WindowShow() override { log.Record("WindowShow", OrderedJson::array()); }
  void WindowHide() override { log.Record("WindowHide", OrderedJson::array()); }
  void WindowSetAlwaysOnTop(bool on) override { log.Record("WindowSetAlwaysOnTop", OrderedJson::array({on})); }
  void WindowStartDrag() override { log.Record("WindowStartDrag", OrderedJson::array()); }
  // A fixed answer that is not logged, so querying the state displaces no entry.
  WindowState WindowGetState() override { return {true, 700, 70, true}; }
  void Quit() override { log.Record("Quit", OrderedJson::array()); }
  Status BrowserOpenURL(std::string_view url) override {
    // Logged before failing, so the test sees both that the request arrived and that its error
    // text ends up in the envelope.
    log.Record("BrowserOpenURL", OrderedJson::array({url}));
    return Fail("no handler");
  }
  Status ClipboardSetText(std::string_view t) override {
    log.RecordClipboardText(t);
    return {};
  }
  OrderedJson ShellLog() override { return log.Snapshot(); }
  // Room for three entries only, so that the dispatch test, with four logged operations, also
  // covers dropping the oldest.
  ShellOpLog log{3};
};

TEST(DispatchShellOp, ValidatesArgumentsBeforeTouchingTheWindow) {
  RecordingContext ctx;
  struct Case {
    const char* op;
    const char* args;
    std::string want;  // the envelope, compact
  };
  const Case cases[] = {
      {"WindowSetSize", "[700,600]", R"({"result":null})"},
      {"WindowSetSize", "[700]", R"({"error":"WindowSetSize: expected 2 arguments, got 1"})"},
      {"WindowSetSize", "[700,\"600\"]",
       R"({"error":"WindowSetSize: width and height must be whole numbers from 1 to 16384"})"},
      {"WindowSetSize", "[0,70]",
       R"({"error":"WindowSetSize: width and height must be whole numbers from 1 to 16384"})"},
      {"WindowSetSize", "[1.5,70]",
       R"({"error":"WindowSetSize: width and height must be whole numbers from 1 to 16384"})"},
      {"WindowSetAlwaysOnTop", "[1]", R"({"error":"WindowSetAlwaysOnTop: argument 1 must be true or false"})"},
      {"WindowShow", "[1]", R"({"error":"WindowShow: expected 0 arguments, got 1"})"},
      {"WindowHide", "{}", R"({"error":"WindowHide: arguments must be a list"})"},
      {"WindowHide", "null", R"({"result":null})"},
      {"BrowserOpenURL", "[]", R"({"error":"BrowserOpenURL: expected 1 argument, got 0"})"},
      {"BrowserOpenURL", "[\"https://x.org\"]", R"({"error":"no handler"})"},
      {"ClipboardSetText", "[null]", R"({"error":"ClipboardSetText: argument 1 must be a string"})"},
      {"ClipboardSetText", R"(["a\u0000b"])", R"({"error":"ClipboardSetText: argument 1 holds a NUL character"})"},
      {"BrowserOpenURL", R"(["file:///etc/passwd\u0000.txt"])",
       R"({"error":"BrowserOpenURL: argument 1 holds a NUL character"})"},
      {"Platform", "[]", R"({"result":")" + std::string(OSName()) + R"("})"},
      {"WindowGetState", "[]", R"({"result":{"visible":true,"width":700,"height":70,"alwaysOnTop":true}})"},
  };
  for (const Case& c : cases) {
    // The text "null" parses to a JSON null, which the dispatcher takes as an empty list, hence
    // the success of that WindowHide case.
    auto reply = DispatchShellOp(ctx, c.op, Json::parse(c.args));
    ASSERT_TRUE(reply.has_value()) << c.op;
    // Comparing the dumped text also pins the order of the keys, as in the WindowGetState reply.
    EXPECT_EQ(reply->dump(), c.want) << c.op << " " << c.args;
  }
  // An unknown operation is told apart by nullopt, not by an error envelope.
  EXPECT_FALSE(DispatchShellOp(ctx, "Explode", Json::array()).has_value());
  // The "é" takes two bytes in UTF-8, so these five letters are logged as 6. As the fourth entry
  // it pushes out WindowSetSize.
  EXPECT_EQ(DispatchShellOp(ctx, "ClipboardSetText", Json::array({"héllo"}))->dump(), R"({"result":null})");
  // Only valid requests reached the window; the log keeps the last three, and of a
  // clipboard write only its length in bytes.
  EXPECT_EQ(ctx.ShellLog().dump(), R"([{"op":"WindowHide","args":[]},{"op":"BrowserOpenURL","args":["https://x.org"]},)"
                                   R"({"op":"ClipboardSetText","args":[6]}])");
}

// Answers every call with its method and arguments, so the test sees what arrived.
class EchoHost : public ShellHost {
 public:
  void Startup(ShellContext&) override {}
  void Shutdown() override {}
  std::optional<OrderedJson> Call(std::string_view method, const Json& args) override {
    // One name the host does not know, for the "unknown method" reply.
    if (method == "Missing") return std::nullopt;
    // Json and OrderedJson are separate types; going through text turns one into the other.
    return OrderedJson{{"result", {{"method", method}, {"args", OrderedJson::parse(args.dump())}}}};
  }
};

// What a window shell's transport carries: the checks of the HTTP bridge, on text.
TEST(RunBridgeMessage, CarriesCallsAndShellOpsAndRefusesMalformedMessages) {
  EchoHost host;
  RecordingContext ctx;
  // The brackets balance, so it is the depth of 200 lists that ParseJson must refuse.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string text;
    std::string want;  // the envelope, compact; or the start of the parse error
  };
  // Messages are refused at two stages: those wanting "invalid JSON" or the size error fail in
  // ParseBridgeMessage, the others get an error envelope from RunBridgeMessage. The last text is
  // over the limit because its one string alone fills it: 8 << 20 is 8388608 bytes, and the JSON
  // around it comes on top.
  const Case cases[] = {
      {R"({"kind":"call","id":7,"method":"SearchFiles","args":["report"]})",
       R"({"result":{"method":"SearchFiles","args":["report"]}})"},
      {R"({"kind":"call","method":"IsVisible"})", R"({"result":{"method":"IsVisible","args":[]}})"},
      {R"({"kind":"call","method":"IsVisible","args":null})", R"({"result":{"method":"IsVisible","args":[]}})"},
      {R"({"kind":"shell","op":"WindowSetSize","args":[700,400]})", R"({"result":null})"},
      {R"({"kind":"shell","op":"WindowSetSize","args":[700,99999]})",
       R"({"error":"WindowSetSize: width and height must be whole numbers from 1 to 16384"})"},
      {R"({"kind":"shell","op":"ClipboardSetText","args":["a\u0000b"]})",
       R"({"error":"ClipboardSetText: argument 1 holds a NUL character"})"},
      {R"({"kind":"call","method":"Missing","args":[]})", R"({"error":"unknown method: Missing"})"},
      {R"({"kind":"shell","op":"Explode"})", R"({"error":"unknown op: Explode"})"},
      {R"({"kind":"eval","method":"SearchFiles"})", R"({"error":"invalid bridge message: unknown kind"})"},
      {R"({"kind":"call","method":5})", R"({"error":"invalid bridge message: no method"})"},
      {R"({"kind":"call","method":"SearchFiles","args":{"0":"x"}})",
       R"({"error":"invalid bridge message: \"args\" must be a list"})"},
      {R"(["call","SearchFiles"])", R"({"error":"invalid bridge message"})"},
      {"{\"kind\":", "invalid JSON"},
      {R"({"kind":"call","method":"SearchFiles","args":)" + deep + "}", "invalid JSON"},
      {R"({"kind":"call","method":"SearchFiles","args":[")" + std::string(kMaxBridgeMessageBytes, 'x') + R"("]})",
       "bridge message larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    auto message = ParseBridgeMessage(c.text);
    // A parse failure leaves no message to run, so its plain text is compared in place of an
    // envelope.
    std::string got = message ? RunBridgeMessage(host, ctx, *message).dump() : message.error().Text();
    // A prefix is enough, as the parse error may go on after "invalid JSON"; the input is cut to
    // 80 characters so that a failure does not print the 8 MiB case.
    EXPECT_TRUE(got.starts_with(c.want)) << c.text.substr(0, 80) << "\n got " << got;
  }
  // Only the one valid shell operation reached the window.
  EXPECT_EQ(ctx.ShellLog().dump(), R"([{"op":"WindowSetSize","args":[700,400]}])");
}

}  // namespace
}  // namespace quorvane::platform
