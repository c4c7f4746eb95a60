#pragma once
// The shared state of the service stand-in and the hooks its route files use.
//
// Every area of the service (AI gateway, and later sign-in, validation, revocation,
// update manifest) lives in its own routes_<area>.cpp and is listed in kAreas in
// standin.cpp. A route calls Standin::Fault first so that the control endpoint can
// make it fail, slow down or answer 429.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <httplib.h>

#include "common/json.h"

namespace quorvane::standin {

// How routes behave, set at start from the environment and changed at run time
// through POST /standin/control.
enum class Mode {
  kNormal,     // canned but plausible answers
  kFail,       // 503 with a plain-text body
  kError,      // 200 with {"success":false,"error":...}
  kRateLimit,  // 429 with an empty JSON object
  kSlow,       // wait `delay`, then answer normally
};

class Standin {
 public:
  // QUORVANE_STANDIN_MODE (normal|fail|error|ratelimit|slow) and
  // QUORVANE_STANDIN_DELAY_MS (default 15000) set the initial behaviour.
  Standin();
  ~Standin();

  // Installs the control routes and every area's routes.
  void Install(httplib::Server& server);

  // Called first by every route: true when the response was already written by a
  // fault mode; in slow mode it waits and then returns false.
  bool Fault(httplib::Response& res);

  // Keeps the request for GET /standin/requests (the last 100).
  void Record(const httplib::Request& req);

  // Ends slow waits so the process can stop promptly.
  void Shutdown();

 private:
  void installControl(httplib::Server& server);

  std::mutex mu_;
  std::condition_variable wake_;
  Mode mode_ = Mode::kNormal;               // guarded by mu_
  std::chrono::milliseconds delay_{15000};  // guarded by mu_
  std::deque<OrderedJson> requests_;        // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
};

// Route installers, one per area.
void InstallAIRoutes(httplib::Server& server, Standin& standin);
void InstallAccountRoutes(httplib::Server& server, Standin& standin);
void InstallUpdateRoutes(httplib::Server& server, Standin& standin);

// JSON reply helper.
void ReplyJSON(httplib::Response& res, int status, const OrderedJson& body);

}  // namespace quorvane::standin
