// Who the instance is, is decided by a file in the configuration folder held open
// with no sharing: whatever happens to the named objects, one home has one writer.
// The meeting point is a pair of named kernel objects in the session's "Local"
// namespace: the instance holds a mutex, and later starts signal an auto-reset
// event it waits on. Their names carry the user's SID and their DACL lets only that
// user in, so no other user of the session can open them; one that exists before
// the instance makes it was made by someone else, and is never taken for the
// instance's. A crashed instance's file and objects close with its process, so the
// next start simply becomes the instance.

#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "platform/single_instance.h"
#include "platform/windows/user_sid.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using win::Handle;
using win::LastError;

class EventInstance : public SingleInstance {
 public:
  EventInstance(Handle home, Handle mutex, Handle show, Handle stop, std::function<void()> onShow)
      : home_(std::move(home)),
        mutex_(std::move(mutex)),
        show_(std::move(show)),
        stop_(std::move(stop)),
        onShow_(std::move(onShow)) {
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
  Handle home_;
  Handle mutex_;
  Handle show_;
  Handle stop_;
  const std::function<void()> onShow_;
  std::thread thread_;
};

// Holds the home's lock for as long as it lives; no later start can reach it.
class HomeInstance : public SingleInstance {
 public:
  explicit HomeInstance(Handle home) : home_(std::move(home)) {}

 private:
  Handle home_;
};

// The named objects of this user, and the security they are made with.
class UserObjects {
 public:
  static Expected<UserObjects> Make() {
    Expected<win::Sid> sid = win::CurrentUserSid();
    if (!sid) return Fail(sid.error());
    Expected<std::wstring> text = win::SidText(*sid);
    if (!text) return Fail(text.error());
    UserObjects objects;
    objects.mutexName_ = L"Local\\Quorvane.Instance." + *text;
    objects.eventName_ = L"Local\\Quorvane.ShowWindow." + *text;
    // Protected (no inherited entries): all access for this user, none for anyone else.
    const std::wstring sddl = L"D:P(A;;GA;;;" + *text + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return Fail(LastError("make the security of the launcher's instance objects"));
    }
    objects.descriptor_.reset(sd);
    return objects;
  }

  const wchar_t* MutexName() const { return mutexName_.c_str(); }
  const wchar_t* EventName() const { return eventName_.c_str(); }
  SECURITY_ATTRIBUTES* Security() {
    security_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
    return &security_;
  }

 private:
  struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
  };
  std::wstring mutexName_, eventName_;
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES security_{};
};

// The home's lock file, held (a valid Handle), held by another launcher (an invalid
// one), or an error when the folder or the file cannot be had.
Expected<Handle> lockHome(fs::path& path) {
  auto config = ConfigDir();
  if (!config) return Fail(config.error());
  path = *config / "instance.lock";
  Handle file(
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Valid()) return file;
  if (GetLastError() == ERROR_SHARING_VIOLATION) return Handle();
  return Fail(LastError("open " + win::PathText(path)));
}

// Signals the running instance's show event. It makes its event right after taking
// the home, so it is given a moment.
Status askToShow(const UserObjects& objects) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    Handle show(OpenEventW(EVENT_MODIFY_STATE, FALSE, objects.EventName()));
    if (show.Valid()) {
      if (!SetEvent(show.Get())) return Fail(LastError("ask the running launcher to show its window"));
      return {};
    }
    Sleep(20);
  }
  return Fail("the running launcher did not answer");
}

}  // namespace

Expected<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequest) {
  fs::path homeLockPath;
  Expected<Handle> home = lockHome(homeLockPath);
  Expected<UserObjects> objects = UserObjects::Make();
  if (home && !home->Valid()) {
    // Another launcher writes this home: it shows its window, or this start must
    // not run beside it.
    Status asked = objects ? askToShow(*objects) : Status(std::unexpected(objects.error()));
    if (asked) return InstanceClaim{true, nullptr, {}};
    return Fail(fmt::format(
        "Quorvane is already running for this home ({} is locked) and could not be asked to show its window: {}",
        win::PathText(homeLockPath), asked.error()));
  }
  // This start writes the home, or cannot tell: a home it cannot lock, it can hardly
  // write either.
  auto unreachable = [&](std::string why) {
    if (!home) why += fmt::format("; two launchers may share this home: {}", home.error());
    return InstanceClaim{false, std::make_unique<HomeInstance>(home ? std::move(*home) : Handle()), std::move(why)};
  };
  if (!objects) return unreachable(objects.error().Text());
  Handle mutex(CreateMutexW(objects->Security(), FALSE, objects->MutexName()));
  if (!mutex.Valid()) return unreachable(LastError("create the launcher's instance mutex").Text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (home)
      return unreachable("the launcher's instance mutex was made by another program or another home's launcher");
    if (Status asked = askToShow(*objects); !asked) return unreachable(asked.error().Text());
    return InstanceClaim{true, nullptr, {}};
  }
  Handle show(CreateEventW(objects->Security(), FALSE, FALSE, objects->EventName()));
  if (!show.Valid()) return unreachable(LastError("create the launcher's show event").Text());
  // Made by someone else before this instance's mutex existed: not this instance's.
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return unreachable("the launcher's show event was made by another program");
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.Valid()) return unreachable(LastError("create an event").Text());
  return InstanceClaim{false,
                       std::make_unique<EventInstance>(home ? std::move(*home) : Handle(), std::move(mutex),
                                                       std::move(show), std::move(stop), std::move(onShowRequest)),
                       {}};
}

}  // namespace quorvane::platform
