#pragma once
// The desktop shell: hosts the page, carries bound calls from the page to the
// application and events back, and performs the window and desktop operations the
// page and the application ask for. Two shells implement it: the window shell
// (a native web-view window) and the browser shell (the same page and bridge over
// loopback HTTP). The page's wire format is the shell's business; the application
// only sees ShellHost and ShellContext.

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/thread_annotations.h"

namespace quorvane::platform {

// How the launcher window looks at start.
struct WindowOptions {
  std::string title = "Quorvane";
  int width = 700;
  int height = 70;
  bool startHidden = false;
  bool alwaysOnTop = true;
  bool resizable = false;
  bool frameless = true;
  // Background colour; alpha 0 with a transparent web view shows the desktop through.
  // Where nothing can show through (no compositor) the colour is drawn opaque.
  unsigned char red = 0, green = 0, blue = 0, alpha = 0;
};

// The class the window shell gives the page's root element when the window cannot be
// transparent (the desktop has no compositor): the page then draws an opaque window
// with square corners.
inline constexpr std::string_view kOpaqueWindowClass = "opaque-window";

// One file of the page, served to the web view from memory.
struct EmbeddedFile {
  std::string_view path;  // relative to the page root, "/"-separated: "index.html", "img/logo.svg"
  std::string_view data;
};
using EmbeddedFiles = std::span<const EmbeddedFile>;

// The entry document of the page.
inline constexpr std::string_view kEntryDocument = "index.html";

// Finds a page file by its URL path ("/" or "" is the entry document); nullptr when
// there is none or the path tries to leave the page root.
const EmbeddedFile* FindEmbeddedFile(EmbeddedFiles files, std::string_view urlPath);

// Content type for a page file by its extension.
std::string_view ContentTypeFor(std::string_view path);

// The Content-Security-Policy every page file is served with: only the page's own
// files, data: images, no plugins, no framing, no form posts.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct WindowState {
  bool visible = false;
  int width = 0;
  int height = 0;
  bool alwaysOnTop = false;
};

// What the shell offers the application and the page. Every method may be called
// from any thread.
class ShellContext {
 public:
  virtual ~ShellContext() = default;

  // Sends a named event to every listener of the page; a null payload means none.
  virtual void Emit(std::string_view name, const OrderedJson& payload) = 0;

  virtual void WindowSetSize(int width, int height) = 0;
  virtual void WindowShow() = 0;
  virtual void WindowHide() = 0;
  virtual void WindowSetAlwaysOnTop(bool onTop) = 0;
  // Starts moving the frameless window with the pointer (the page's drag handle was pressed).
  virtual void WindowStartDrag() = 0;
  virtual WindowState WindowGetState() = 0;
  // Asks the shell to close the window; Run then shuts the application down and returns.
  virtual void Quit() = 0;
  // Opens a URL with the desktop's handler (a "file://" URL opens that path).
  virtual Status BrowserOpenURL(std::string_view url) = 0;
  virtual Status ClipboardSetText(std::string_view text) = 0;
  // The last shell operations asked for, oldest first: [{"op":…,"args":[…]}, …].
  virtual OrderedJson ShellLog() = 0;
};

// What the application offers the shell.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Called once the window exists, before the page can call anything.
  virtual void Startup(ShellContext& ctx) = 0;
  // Called once when the window has closed; the context is no longer used afterwards.
  virtual void Shutdown() = 0;
  // Runs one bound method: {"result": …} or {"error": "…"}; nullopt when no method
  // has that name. `args` is the JSON array of arguments, in order. May run on
  // several threads at once.
  virtual std::optional<OrderedJson> Call(std::string_view method, const Json& args) = 0;
};

// Runs one shell operation the page asked for, by name, with its JSON array of
// arguments: {"result": …} or {"error": "…"}; nullopt for an unknown operation.
// A NUL character in a string argument fails the operation before it runs.
// Besides the ShellContext operations there is "Platform", answering the OS name
// ("linux", "windows").
std::optional<OrderedJson> DispatchShellOp(ShellContext& ctx, std::string_view op, const Json& args);

// Turns the target of an open request into what the desktop's handler receives: a
// "file://" URL becomes the path after the scheme, byte for byte (nothing is
// unescaped, so a name holding "%20", quotes or "&" opens that very file); other
// URLs and absolute paths pass whole. Fails for an empty target, one with control
// characters, one starting with "-" (it would read as a handler option), text that
// is neither a URL nor an absolute path, and a file URL naming no absolute path.
Expected<std::string> OpenTargetFromURL(std::string_view url);

// The largest message the page sends through a window shell's transport; the
// browser shell's HTTP bridge takes bodies of the same size.
inline constexpr size_t kMaxBridgeMessageBytes = size_t{8} << 20;

// A message of the page to a window shell, as JSON text: fails for text over
// kMaxBridgeMessageBytes, invalid JSON and JSON nested too deeply (ParseJson).
Expected<Json> ParseBridgeMessage(std::string_view text);

// Runs one message of the page: {"kind":"call","method":…,"args":[…]} through the
// host, {"kind":"shell","op":…,"args":[…]} through DispatchShellOp; other keys (a
// transport's message id) pass by. Answers the reply envelope, or an error envelope
// for a message of another shape, an unknown kind, method or operation, and "args"
// that is not a list (null counts as none).
OrderedJson RunBridgeMessage(ShellHost& host, ShellContext& ctx, const Json& message);

// The window shell found no web view to show the page in (on Windows: no WebView2
// loader or Runtime, or it failed to start). Nothing was started, so the browser
// shell can serve the page instead.
inline const Error ErrNoWebView = Error::Sentinel("no launcher window");

// Runs the window shell for the whole life of the program: opens the window with
// the page, calls Startup, serves the page's calls until the window closes or Quit
// is asked for, then calls Shutdown. Fails when no window can be opened; with
// ErrNoWebView when the page cannot be shown, before anything was started.
Status RunWindowShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files);

// The last `capacity` shell operations, for ShellLog.
class ShellOpLog {
 public:
  explicit ShellOpLog(size_t capacity = 200) : capacity_(capacity) {}
  void Record(std::string_view op, OrderedJson args);
  // A clipboard write is kept as {"op":"ClipboardSetText","args":[<length in bytes>]}:
  // the log is readable through the bridge and must not become a second copy of
  // what the user copied.
  void RecordClipboardText(std::string_view text);
  OrderedJson Snapshot() const;

 private:
  size_t capacity_;
  mutable Mutex mu_;
  std::deque<OrderedJson> entries_ QV_GUARDED_BY(mu_);
};

}  // namespace quorvane::platform
