/*
 * Holds the fault mode, the slow delay and the log of recent requests that the area routes share,
 * and serves the control routes that read and change them. An area handler records its request,
 * then asks Fault whether the reply is already written, and builds its own answer if not. The
 * server may run handlers on several threads, so this state is touched under one mutex, which a
 * slow wait gives up while it sleeps. Shutdown ends those waits and has to come before the server
 * is stopped if stopping is not to sit out the delay.
 */
#include "standin.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace quorvane::standin {
namespace {

// Used for both directions, parsing and printing, so a mode added here gets the same name in the
// environment, the control body and the reply.
constexpr std::pair<Mode, std::string_view> kModes[] = {
    {Mode::kNormal, "normal"},       {Mode::kFail, "fail"}, {Mode::kError, "error"},
    {Mode::kRateLimit, "ratelimit"}, {Mode::kSlow, "slow"},
};

// Names match exactly, including case; anything else gives nullopt and the caller decides what
// that means.
std::optional<Mode> parseMode(std::string_view name) {
  for (auto [mode, text] : kModes) {
    if (text == name) return mode;
  }
  return std::nullopt;
}

std::string_view modeName(Mode mode) {
  for (auto [m, text] : kModes) {
    if (m == mode) return text;
  }
  return "normal";
}

constexpr size_t kKeptRequests = 100;

}  // namespace

void ReplyJSON(httplib::Response& res, int status, const OrderedJson& body) {
  res.status = status;
  res.set_content(DumpCompact(body), "application/json");
}

Standin::Standin() {
  // An unknown name leaves the mode at normal instead of stopping the start.
  if (const char* mode = std::getenv("QUORVANE_STANDIN_MODE")) {
    if (auto m = parseMode(mode)) mode_ = *m;
  }
  if (const char* delay = std::getenv("QUORVANE_STANDIN_DELAY_MS")) {
    // A negative number keeps the default. strtol stops at the first character it can't use, so
    // "250ms" counts as 250.
    if (long ms = std::strtol(delay, nullptr, 10); ms >= 0) delay_ = std::chrono::milliseconds(ms);
  }
}

Standin::~Standin() { Shutdown(); }

void Standin::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex so that a waiter can't check the flag, miss the notification and then
    // sleep. It is not reset, so later slow waits end at once.
    stopping_ = true;
  }
  wake_.notify_all();
}

void Standin::Install(httplib::Server& server) {
  installControl(server);
  InstallAIRoutes(server, *this);
  InstallAccountRoutes(server, *this);
  InstallUpdateRoutes(server, *this);
}

bool Standin::Fault(httplib::Response& res) {
  std::unique_lock lock(mu_);
  switch (mode_) {
    case Mode::kNormal:
      return false;
    case Mode::kFail:
      res.status = 503;
      res.set_content("upstream down", "text/plain");
      return true;
    case Mode::kError:
      ReplyJSON(res, 200, {{"success", false}, {"error", "stand-in gateway error"}});
      return true;
    case Mode::kRateLimit:
      ReplyJSON(res, 429, OrderedJson::object());
      return true;
    case Mode::kSlow:
      // The wait releases mu_, letting other requests and the control route carry on. The end time
      // is fixed on entry: a new mode or delay doesn't shorten a wait in progress, only stopping_
      // does.
      wake_.wait_for(lock, delay_, [&] { return stopping_; });
      return false;
  }
  return false;
}

void Standin::Record(const httplib::Request& req) {
  OrderedJson entry = {{"method", req.method}, {"path", req.path}};
  Expected<OrderedJson> body = ParseOrderedJson(req.body);
  // A body that doesn't parse is kept as a plain string, so malformed requests can be inspected
  // too.
  entry["body"] = body ? *body : OrderedJson(req.body);
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(entry));
  if (requests_.size() > kKeptRequests) requests_.pop_front();
}

void Standin::installControl(httplib::Server& server) {
  // Takes mu_ itself, and the mutex isn't recursive, so it must be called with the lock released.
  // That is why the POST handler closes its locked block before replying.
  auto state = [this] {
    std::lock_guard lock(mu_);
    return OrderedJson{{"mode", modeName(mode_)}, {"delayMs", delay_.count()}};
  };
  server.Get("/standin/control",
             [state](const httplib::Request&, httplib::Response& res) { ReplyJSON(res, 200, state()); });
  // {"mode": "normal|fail|error|ratelimit|slow", "delayMs": n}; both keys optional.
  server.Post("/standin/control", [this, state](const httplib::Request& req, httplib::Response& res) {
    Expected<Json> body = ParseJson(req.body);
    if (!body || !body->is_object()) return ReplyJSON(res, 400, {{"error", "expected a JSON object"}});
    // Empty means "not given". Both values are checked before either is stored, so
    // {"mode":"slow","delayMs":-1} changes nothing.
    std::optional<Mode> mode;
    if (auto it = body->find("mode"); it != body->end()) {
      if (it->is_string()) mode = parseMode(it->get<std::string>());
      if (!mode) return ReplyJSON(res, 400, {{"error", "unknown mode"}});
    }
    std::optional<long> delay;
    if (auto it = body->find("delayMs"); it != body->end()) {
      if (!it->is_number_integer() || it->get<long>() < 0) return ReplyJSON(res, 400, {{"error", "bad delayMs"}});
      delay = it->get<long>();
    }
    {
      std::lock_guard lock(mu_);
      if (mode) mode_ = *mode;
      if (delay) delay_ = std::chrono::milliseconds(*delay);
    }
    ReplyJSON(res, 200, state());
  });
  server.Get("/standin/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    ReplyJSON(res, 200, OrderedJson(requests_));
  });
  server.Delete("/standin/requests", [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      requests_.clear();
    }
    res.status = 204;
  });
}

}  // namespace quorvane::standin
