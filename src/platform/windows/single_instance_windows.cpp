// The meeting point is a pair of named kernel objects in the session's "Local"
// namespace: the instance holds a mutex, and later starts signal an auto-reset
// event it waits on. Named objects carry the creating user's default security, so
// another user's start can neither open nor signal them. A crashed instance's
// objects close with its process, so the next start simply becomes the instance.

#include <windows.h>

#include <thread>

#include "platform/single_instance.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

using win::Handle;
using win::LastError;

constexpr const wchar_t* kInstanceMutex = L"Local\\Quorvane.Instance";
constexpr const wchar_t* kShowEvent = L"Local\\Quorvane.ShowWindow";

class EventInstance : public SingleInstance {
 public:
  EventInstance(Handle mutex, Handle show, Handle stop, std::function<void()> onShow)
      : mutex_(std::move(mutex)), show_(std::move(show)), stop_(std::move(stop)), onShow_(std::move(onShow)) {
    thread_ = std::thread([this] {
      const HANDLE waits[2] = {show_.Get(), stop_.Get()};
      while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        if (onShow_) onShow_();
      }
    });
  }
  ~EventInstance() override {
    SetEvent(stop_.Get());
    thread_.join();
  }

 private:
  Handle mutex_;
  Handle show_;
  Handle stop_;
  const std::function<void()> onShow_;
  std::thread thread_;
};

}  // namespace

Expected<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequest) {
  Handle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutex));
  if (!mutex.Valid()) return Fail(LastError("create the launcher's instance mutex"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // The instance creates its event right after the mutex; give it a moment.
    for (int attempt = 0; attempt < 500; ++attempt) {
      Handle show(OpenEventW(EVENT_MODIFY_STATE, FALSE, kShowEvent));
      if (show.Valid()) {
        if (!SetEvent(show.Get())) return Fail(LastError("ask the running launcher to show its window"));
        return InstanceClaim{true, nullptr};
      }
      Sleep(20);
    }
    return Fail("the running launcher did not answer");
  }
  Handle show(CreateEventW(nullptr, FALSE, FALSE, kShowEvent));
  if (!show.Valid()) return Fail(LastError("create the launcher's show event"));
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.Valid()) return Fail(LastError("create an event"));
  return InstanceClaim{false, std::make_unique<EventInstance>(std::move(mutex), std::move(show), std::move(stop),
                                                              std::move(onShowRequest))};
}

}  // namespace quorvane::platform
