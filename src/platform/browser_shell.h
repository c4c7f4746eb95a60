#pragma once
// The browser shell: the page and its bridge over HTTP on 127.0.0.1 only, for any
// browser and for end-to-end tests. The window is modelled (its visibility, size
// and always-on-top flag are what the page and the application asked for, readable
// through WindowGetState); opening and the clipboard go to the real desktop.
//
// Wire contract (the page's bridge and the tests speak it):
//   GET  /…                    page files from the embedded copy, with a strict CSP
//   POST /bridge/call          {"method":"SearchFiles","args":["report"]} → 200 {"result":…} | 200 {"error":"…"}
//   POST /bridge/shell         {"op":"WindowSetSize","args":[700,600]}   → same envelope
//   GET  /bridge/events?token= Server-Sent Events: "event: <name>" / "data: <json>" (null: no payload)
// Calls need "Authorization: Bearer <token>" (401 otherwise) and content type
// application/json (403 otherwise); every request needs Host exactly
// 127.0.0.1:<port> and, when it sends one, Origin exactly http://127.0.0.1:<port>
// (403 otherwise). An unknown method or operation is 404. No CORS headers are sent.
// All of that is checked from the headers, before any body is read. A call's body
// comes with a Content-Length of at most 8 MiB (411 for a chunked body or none,
// 413 beyond); a refused request's connection is closed. At most 16 event streams
// are open at once; a new one closes the oldest. Connections are served as
// GuardedServer serves them (a header deadline, room made by closing idle ones).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/shell.h"

namespace quorvane::platform {

class BrowserShell {
 public:
  // `port` 0 picks a free one.
  BrowserShell(ShellHost& host, WindowOptions window, EmbeddedFiles files, int port);
  ~BrowserShell();
  BrowserShell(const BrowserShell&) = delete;
  BrowserShell& operator=(const BrowserShell&) = delete;

  // Starts the application (ShellHost::Startup), then serves. Returns the page URL
  // "http://127.0.0.1:<port>/#token=<token>"; the token is new for every shell.
  Expected<std::string> Start();

  // Blocks until Quit is asked for (by the page, the application or RequestQuit),
  // stops serving and shuts the application down (ShellHost::Shutdown), once.
  void Wait();

  // Asks Wait to end; callable from any thread.
  void RequestQuit();

  int Port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the browser shell for the whole life of the program: prints
// "Quorvane UI: <url>" on standard output, with `openPage` also opens that address
// in the user's default browser (OpenWithDefaultHandler), and ends on Quit or on
// SIGINT/SIGTERM after the application's orderly shutdown.
Status RunBrowserShell(ShellHost& host, const WindowOptions& window, EmbeddedFiles files, int port,
                       bool openPage = false);

}  // namespace quorvane::platform
