#pragma once
// Test support: a reader of the bridge's event stream (GET /bridge/events) on a
// thread of its own. The constructor returns once the stream is open, so what the
// test does next is seen; Wait returns everything the stream carried up to and
// including the first occurrence of `until`.
//
//   EventStream events(port, token, "event: hotkey-show");
//   ... make the event happen ...
//   EXPECT_EQ(events.Wait(), ": connected\n\nevent: hotkey-show\ndata: null\n\n");

#include <httplib.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quorvane::platform::testing {

class EventStream {
 public:
  EventStream(int port, const std::string& token, std::string until) : until_(std::move(until)) {
    std::promise<void> open;
    std::future<void> opened = open.get_future();
    reader_ = std::thread([this, port, token, open = std::move(open)]() mutable {
      httplib::Client client("127.0.0.1", port);
      bool first = true;
      client.Get(("/bridge/events?token=" + token).c_str(), [&](const char* data, size_t size) {
        std::lock_guard lock(mu_);
        received_.append(data, size);
        if (first) {
          first = false;
          open.set_value();
        }
        return received_.find(until_) == std::string::npos;
      });
      // A stream that never opened lets the constructor return; Wait then shows what came.
      if (first) open.set_value();
    });
    opened.wait();
  }
  ~EventStream() {
    if (reader_.joinable()) reader_.join();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits for `until` (or the end of the stream) and answers what was received.
  std::string Wait() {
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  const std::string until_;
  std::mutex mu_;
  std::string received_;  // guarded by mu_
  std::thread reader_;
};

}  // namespace quorvane::platform::testing
