// The update manifest: GET /api/quorvane/update answers
// {"version", "download_url", "release_notes", "minimum_version", "message"}.
//
// GET/POST /standin/update shows and changes it:
//   {"mode": "normal|fail|garbage", "manifest": {…replaces the manifest…}}
// "fail" answers 503, "garbage" a body that is not JSON. The global faults of
// /standin/control apply first.

#include <memory>
#include <mutex>

#include "standin.h"

namespace quorvane::standin {
namespace {

struct UpdateArea {
  std::mutex mu;
  std::string mode = "normal";  // guarded by mu
  // The launcher's own version by default, so nothing is announced unless asked.
  OrderedJson manifest = {{"version", "1.0.2"},
                          {"download_url", "https://quorvane.app/download"},
                          {"release_notes", OrderedJson::array()},
                          {"minimum_version", "1.0.0"},
                          {"message", ""}};  // guarded by mu

  OrderedJson stateLocked() const { return {{"mode", mode}, {"manifest", manifest}}; }
};

}  // namespace

void InstallUpdateRoutes(httplib::Server& server, Standin& standin) {
  auto area = std::make_shared<UpdateArea>();

  server.Get("/api/quorvane/update", [&standin, area](const httplib::Request& req, httplib::Response& res) {
    standin.Record(req);
    if (standin.Fault(res)) return;
    std::lock_guard lock(area->mu);
    if (area->mode == "fail") {
      res.status = 503;
      return res.set_content("update service down", "text/plain");
    }
    if (area->mode == "garbage") return res.set_content("<html>maintenance</html>", "text/html");
    ReplyJSON(res, 200, area->manifest);
  });

  server.Get("/standin/update", [area](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(area->mu);
    ReplyJSON(res, 200, area->stateLocked());
  });
  server.Post("/standin/update", [area](const httplib::Request& req, httplib::Response& res) {
    Expected<OrderedJson> body = ParseOrderedJson(req.body);
    if (!body || !body->is_object()) return ReplyJSON(res, 400, {{"error", "expected a JSON object"}});
    auto mode = body->find("mode");
    if (mode != body->end() && !(mode->is_string() && (*mode == "normal" || *mode == "fail" || *mode == "garbage"))) {
      return ReplyJSON(res, 400, {{"error", "unknown mode"}});
    }
    auto manifest = body->find("manifest");
    if (manifest != body->end() && !manifest->is_object()) {
      return ReplyJSON(res, 400, {{"error", "manifest must be an object"}});
    }
    std::lock_guard lock(area->mu);
    if (mode != body->end()) area->mode = mode->get<std::string>();
    if (manifest != body->end()) area->manifest = *manifest;
    ReplyJSON(res, 200, area->stateLocked());
  });
}

}  // namespace quorvane::standin
