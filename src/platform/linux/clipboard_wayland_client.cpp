// The clipboard through a Wayland data-control device. The compositor announces each
// new clipboard offer with its MIME types; reading one format asks the offering
// program, through the compositor, to write it into a pipe of ours. Events are
// dispatched by one thread per connection, which also writes our own offers to the
// programs that paste them; readings run on the caller's thread.
//
// ext-data-control-v1 and the older wlroots protocol have the same requests and events
// in the same order, so one implementation speaks both through a table of the
// generated calls of each.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/thread_annotations.h"
#include "ext-data-control-v1-client.h"
#include "platform/linux/clipboard_wayland.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace quorvane::platform::wlclip {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerTimeout = 2s;  // the offering program's silence while it writes
constexpr auto kReadBudget = 10s;    // a whole reading

Error errOwnerSilent() { return Error("the clipboard owner did not answer"); }

// What the dispatch thread hears on a data-control device, its offers and our sources.
class Events {
 public:
  virtual ~Events() = default;
  virtual void OnDataOffer(wl_proxy* offer) = 0;
  virtual void OnOfferType(wl_proxy* offer, const char* mimeType) = 0;
  virtual void OnSelection(wl_proxy* offer) = 0;  // null: the clipboard is empty
  virtual void OnPrimarySelection(wl_proxy* offer) = 0;
  virtual void OnFinished() = 0;
  virtual void OnSend(wl_proxy* source, const char* mimeType, int fd) = 0;
  virtual void OnCancelled(wl_proxy* source) = 0;
};

// The requests of one data-control protocol, on objects seen as plain proxies.
class DataControl {
 public:
  virtual ~DataControl() = default;
  // Binds the manager global `name` and makes the device of `seat`, whose events (and
  // those of its offers and of our sources) go to `events`.
  virtual void Bind(wl_registry* registry, uint32_t name, wl_seat* seat, Events* events) = 0;
  virtual void Receive(wl_proxy* offer, const char* mimeType, int fd) = 0;
  virtual void DestroyOffer(wl_proxy* offer) = 0;
  // A source offering `types`, made the clipboard.
  virtual wl_proxy* SetSelection(const std::vector<Target>& types) = 0;
  virtual void DestroySource(wl_proxy* source) = 0;
  // The device and the manager.
  virtual void Destroy() = 0;
};

// The generated calls of the protocol whose names start with `p`, under one set of names.
#define QV_DATA_CONTROL_PROTOCOL(Traits, p)                                                                        \
  struct Traits {                                                                                                  \
    using Manager = p##_manager_v1;                                                                                \
    using Device = p##_device_v1;                                                                                  \
    using Source = p##_source_v1;                                                                                  \
    using Offer = p##_offer_v1;                                                                                    \
    using DeviceListener = p##_device_v1_listener;                                                                 \
    using SourceListener = p##_source_v1_listener;                                                                 \
    using OfferListener = p##_offer_v1_listener;                                                                   \
    static const wl_interface* Interface() { return &p##_manager_v1_interface; }                                   \
    static Device* GetDevice(Manager* m, wl_seat* seat) { return p##_manager_v1_get_data_device(m, seat); }        \
    static Source* CreateSource(Manager* m) { return p##_manager_v1_create_data_source(m); }                       \
    static void Destroy(Manager* m) { p##_manager_v1_destroy(m); }                                                 \
    static void Listen(Device* d, const DeviceListener* l, void* data) { p##_device_v1_add_listener(d, l, data); } \
    static void SetSelection(Device* d, Source* s) { p##_device_v1_set_selection(d, s); }                          \
    static void Destroy(Device* d) { p##_device_v1_destroy(d); }                                                   \
    static void Listen(Source* s, const SourceListener* l, void* data) { p##_source_v1_add_listener(s, l, data); } \
    static void AddType(Source* s, const char* type) { p##_source_v1_offer(s, type); }                             \
    static void Destroy(Source* s) { p##_source_v1_destroy(s); }                                                   \
    static void Listen(Offer* o, const OfferListener* l, void* data) { p##_offer_v1_add_listener(o, l, data); }    \
    static void Receive(Offer* o, const char* type, int fd) { p##_offer_v1_receive(o, type, fd); }                 \
    static void Destroy(Offer* o) { p##_offer_v1_destroy(o); }                                                     \
  }
QV_DATA_CONTROL_PROTOCOL(ExtProtocol, ext_data_control);
QV_DATA_CONTROL_PROTOCOL(WlrProtocol, zwlr_data_control);
#undef QV_DATA_CONTROL_PROTOCOL

template <class P>
class DataControlOf final : public DataControl {
 public:
  void Bind(wl_registry* registry, uint32_t name, wl_seat* seat, Events* events) override {
    events_ = events;
    // Version 1 of both: the clipboard alone (the wlroots protocol adds the primary
    // selection in version 2; the ext one always sends it).
    manager_ = static_cast<typename P::Manager*>(wl_registry_bind(registry, name, P::Interface(), 1));
    device_ = P::GetDevice(manager_, seat);
    P::Listen(device_, &kDeviceListener, events_);
  }
  void Receive(wl_proxy* offer, const char* mimeType, int fd) override {
    P::Receive(reinterpret_cast<typename P::Offer*>(offer), mimeType, fd);
  }
  void DestroyOffer(wl_proxy* offer) override { P::Destroy(reinterpret_cast<typename P::Offer*>(offer)); }
  wl_proxy* SetSelection(const std::vector<Target>& types) override {
    typename P::Source* source = P::CreateSource(manager_);
    P::Listen(source, &kSourceListener, events_);
    for (const Target& t : types) P::AddType(source, t.name.c_str());
    P::SetSelection(device_, source);
    return reinterpret_cast<wl_proxy*>(source);
  }
  void DestroySource(wl_proxy* source) override { P::Destroy(reinterpret_cast<typename P::Source*>(source)); }
  void Destroy() override {
    if (device_ != nullptr) P::Destroy(device_);
    if (manager_ != nullptr) P::Destroy(manager_);
    device_ = nullptr;
    manager_ = nullptr;
  }

 private:
  static Events* to(void* data) { return static_cast<Events*>(data); }
  template <class T>
  static wl_proxy* proxy(T* object) {
    return reinterpret_cast<wl_proxy*>(object);
  }

  static inline const typename P::OfferListener kOfferListener = {
      [](void* data, typename P::Offer* offer, const char* type) { to(data)->OnOfferType(proxy(offer), type); },
  };
  static inline const typename P::DeviceListener kDeviceListener = {
      [](void* data, typename P::Device*, typename P::Offer* offer) {
        P::Listen(offer, &kOfferListener, data);
        to(data)->OnDataOffer(proxy(offer));
      },
      [](void* data, typename P::Device*, typename P::Offer* offer) { to(data)->OnSelection(proxy(offer)); },
      [](void* data, typename P::Device*) { to(data)->OnFinished(); },
      [](void* data, typename P::Device*, typename P::Offer* offer) { to(data)->OnPrimarySelection(proxy(offer)); },
  };
  static inline const typename P::SourceListener kSourceListener = {
      [](void* data, typename P::Source* source, const char* type, int32_t fd) {
        to(data)->OnSend(proxy(source), type, fd);
      },
      [](void* data, typename P::Source* source) { to(data)->OnCancelled(proxy(source)); },
  };

  Events* events_ = nullptr;
  typename P::Manager* manager_ = nullptr;
  typename P::Device* device_ = nullptr;
};

struct Global {
  uint32_t name;
  std::string interface;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  static_cast<std::vector<Global>*>(data)->push_back({name, interface});
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

// Reads the pipe `fd` to its end: at most `maxBytes`, each wait for more at most
// kAnswerTimeout, all by `deadline`.
Expected<std::string> drain(int fd, size_t maxBytes, Clock::time_point deadline) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto left = std::min<Clock::duration>(kAnswerTimeout, deadline - Clock::now());
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    if (ms <= 0) return Fail(errOwnerSilent());
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(SystemError("poll", errno));
    if (ready == 0) return Fail(errOwnerSilent());
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(SystemError("read clipboard data", errno));
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      return Fail(fmt::format("clipboard data too large (more than {} bytes)", maxBytes));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// One of our offers being written to a program that pastes it.
struct Write {
  int fd;
  std::shared_ptr<const std::vector<Target>> targets;  // keeps `data` alive
  const std::string* data;
  size_t done = 0;
};

// Calls its handler on a thread of its own after each new offer, folding offers that
// arrive while the handler runs into one more call.
class Watcher {
 public:
  explicit Watcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }
  ~Watcher() {
    thread_.request_stop();
    thread_.join();
  }
  void Changed() {
    MutexLock lock(mu_);
    pending_ = true;
    cv_.notify_all();
  }

 private:
  void loop(std::stop_token stop) {
    for (;;) {
      {
        MutexLock lock(mu_);
        // The predicate runs with mu_ held.
        if (!cv_.wait(lock, stop, [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return pending_; })) return;
        pending_ = false;
      }
      onChange_();
    }
  }

  const std::function<void()> onChange_;
  Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ QV_GUARDED_BY(mu_) = false;
  std::jthread thread_;
};

}  // namespace

struct DataControlClient::Impl final : Events {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  std::unique_ptr<DataControl> control;
  const char* manager = nullptr;
  int wakeFd = -1;
  std::jthread thread;

  mutable Mutex mu;
  // Every offer the compositor announced and we have not destroyed, with its types.
  std::map<wl_proxy*, std::set<std::string>> offers QV_GUARDED_BY(mu);
  wl_proxy* selection QV_GUARDED_BY(mu) = nullptr;
  wl_proxy* primary QV_GUARDED_BY(mu) = nullptr;
  std::uint64_t generation QV_GUARDED_BY(mu) = 0;  // counts clipboard offers
  std::map<wl_proxy*, std::shared_ptr<const std::vector<Target>>> sources QV_GUARDED_BY(mu);
  std::optional<Error> lost QV_GUARDED_BY(mu);
  std::vector<Watcher*> watchers QV_GUARDED_BY(mu);
  // Round trips asked for by other threads, which the dispatch thread starts so that
  // their ends are handled after every event before them.
  struct Sync {
    Impl* impl;
    bool done = false;
  };
  std::vector<Sync*> syncs QV_GUARDED_BY(mu);
  std::condition_variable_any synced;
  bool dispatching QV_GUARDED_BY(mu) = true;  // until the dispatch thread ends
  std::vector<Write> writes;                  // the dispatch thread's own

  ~Impl() override {
    if (thread.joinable()) {
      thread.request_stop();
      wake();
      thread.join();
    }
    for (Write& w : writes) ::close(w.fd);
    {
      MutexLock lock(mu);
      for (auto& [offer, types] : offers) control->DestroyOffer(offer);
      for (auto& [source, targets] : sources) control->DestroySource(source);
    }
    if (control) control->Destroy();
    if (seat != nullptr) wl_seat_destroy(seat);
    if (display != nullptr) wl_display_disconnect(display);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() const { eventfd_write(wakeFd, 1); }

  // ---- events, on the dispatch thread ----

  void OnDataOffer(wl_proxy* offer) override {
    MutexLock lock(mu);
    offers[offer];
  }
  void OnOfferType(wl_proxy* offer, const char* mimeType) override {
    MutexLock lock(mu);
    if (auto it = offers.find(offer); it != offers.end()) it->second.insert(mimeType);
  }
  void OnSelection(wl_proxy* offer) override {
    MutexLock lock(mu);  // a watcher ends only after leaving `watchers`
    replaceLocked(selection, offer);
    ++generation;
    if (offer == nullptr) return;
    for (Watcher* w : watchers) w->Changed();
  }
  void OnPrimarySelection(wl_proxy* offer) override {
    MutexLock lock(mu);
    replaceLocked(primary, offer);
  }
  void OnFinished() override { loseConnection(Error("the compositor withdrew the clipboard device")); }
  void OnSend(wl_proxy* source, const char* mimeType, int fd) override {
    std::shared_ptr<const std::vector<Target>> targets;
    {
      MutexLock lock(mu);
      if (auto it = sources.find(source); it != sources.end()) targets = it->second;
    }
    const Target* target = nullptr;
    if (targets) {
      auto it = std::find_if(targets->begin(), targets->end(), [&](const Target& t) { return t.name == mimeType; });
      if (it != targets->end()) target = &*it;
    }
    if (target == nullptr || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      ::close(fd);
      return;
    }
    writes.push_back({fd, std::move(targets), &target->data});
  }
  void OnCancelled(wl_proxy* source) override {
    MutexLock lock(mu);
    if (sources.erase(source) > 0) control->DestroySource(source);
  }

  // The previous offer in `slot` is the client's to destroy once a new one replaces it.
  void replaceLocked(wl_proxy*& slot, wl_proxy* offer) QV_REQUIRES(mu) {
    if (slot != nullptr && slot != offer) {
      offers.erase(slot);
      control->DestroyOffer(slot);
    }
    slot = offer;
  }

  void loseConnection(Error why) {
    {
      MutexLock lock(mu);
      if (lost) return;
      lost = why;
    }
    synced.notify_all();
    if (onLost) onLost(why);
  }

  void startSyncs() {
    static const wl_callback_listener listener{[](void* data, wl_callback* callback, uint32_t) {
      wl_callback_destroy(callback);
      auto* sync = static_cast<Sync*>(data);
      {
        MutexLock lock(sync->impl->mu);
        sync->done = true;
      }
      sync->impl->synced.notify_all();
    }};
    MutexLock lock(mu);
    for (Sync* sync : syncs) wl_callback_add_listener(wl_display_sync(display), &listener, sync);
    syncs.clear();
  }
  std::function<void(const Error&)> onLost;

  // ---- the dispatch thread ----

  void run(std::stop_token stop) {
    dispatch(stop);
    {
      MutexLock lock(mu);
      dispatching = false;
    }
    synced.notify_all();
  }

  void dispatch(std::stop_token stop) {
    // A program that stops pasting halfway closes its pipe; the write must then fail
    // rather than end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop.stop_requested()) {
      startSyncs();
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return disconnected();
      }
      bool flushed = wl_display_flush(display) >= 0 || errno == EAGAIN;
      if (!flushed) {
        wl_display_cancel_read(display);
        return disconnected();
      }
      std::vector<pollfd> fds{{wl_display_get_fd(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      for (const Write& w : writes) fds.push_back({w.fd, POLLOUT, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return disconnected();
      }
      if (fds[0].revents != 0) {
        if (wl_display_read_events(display) < 0) return disconnected();
      } else {
        wl_display_cancel_read(display);
      }
      if (wl_display_dispatch_pending(display) < 0) return disconnected();
      if (fds[1].revents != 0) {
        eventfd_t ignored;
        eventfd_read(wakeFd, &ignored);
      }
      for (size_t i = 0; i + 2 < fds.size(); ++i) {
        if (fds[i + 2].revents != 0) serve(writes[i]);
      }
      std::erase_if(writes, [](const Write& w) { return w.fd < 0; });
    }
  }

  void serve(Write& w) {
    while (w.done < w.data->size()) {
      ssize_t n = ::write(w.fd, w.data->data() + w.done, w.data->size() - w.done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0) {
        if (errno == EPIPE) {
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          timespec now{};
          sigtimedwait(&pipe, nullptr, &now);  // the signal the write raised, still pending
        }
        break;
      }
      w.done += static_cast<size_t>(n);
    }
    ::close(w.fd);
    w.fd = -1;
  }

  void disconnected() {
    int code = wl_display_get_error(display);
    loseConnection(code == EPROTO ? Error("the Wayland compositor ended the connection over a protocol error")
                                  : Error("the Wayland compositor closed the connection"));
  }

  // ---- readings, on the caller's thread ----

  // One format of the offer of `generation`, or "clipboard busy" once another offer
  // replaced it.
  Expected<std::optional<std::string>> fetch(std::uint64_t of, std::string_view type, size_t maxBytes,
                                             Clock::time_point deadline) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SystemError("pipe", errno));
    {
      MutexLock lock(mu);
      if (lost || generation != of || selection == nullptr) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (lost) return Fail(*lost);
        return Fail(ErrClipboardBusy);
      }
      control->Receive(selection, std::string(type).c_str(), fds[1]);
    }
    // The request holds a copy of the write end; ours would keep the pipe from ending.
    ::close(fds[1]);
    wl_display_flush(display);
    wake();
    auto data = drain(fds[0], maxBytes, deadline);
    ::close(fds[0]);
    if (!data) return Fail(data.error());
    return std::optional<std::string>(std::move(*data));
  }
};

DataControlClient::DataControlClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataControlClient::~DataControlClient() = default;

Expected<std::unique_ptr<DataControlClient>> DataControlClient::Open(std::function<void(const Error&)> onLost) {
  auto impl = std::make_unique<Impl>();
  impl->onLost = std::move(onLost);
  impl->display = wl_display_connect(nullptr);
  if (impl->display == nullptr) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return Fail(std::string("cannot reach the Wayland compositor at ") + (name != nullptr ? name : "wayland-0"));
  }
  std::vector<Global> globals;
  wl_registry* registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(impl->display) < 0) {
    wl_registry_destroy(registry);
    return Fail("the Wayland compositor did not list its interfaces");
  }
  auto find = [&](std::string_view interface) {
    return std::find_if(globals.begin(), globals.end(), [&](const Global& g) { return g.interface == interface; });
  };
  auto seat = find("wl_seat");
  auto manager = find(kExtManager);
  if (manager != globals.end()) {
    impl->control = std::make_unique<DataControlOf<ExtProtocol>>();
    impl->manager = kExtManager;
  } else if ((manager = find(kWlrManager)) != globals.end()) {
    impl->control = std::make_unique<DataControlOf<WlrProtocol>>();
    impl->manager = kWlrManager;
  }
  if (!impl->control || seat == globals.end()) {
    wl_registry_destroy(registry);
    if (!impl->control) return Fail(ErrNoDataControl);
    return Fail("the Wayland compositor has no seat");
  }
  impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, seat->name, &wl_seat_interface, 1));
  impl->control->Bind(registry, manager->name, impl->seat, impl.get());
  wl_registry_destroy(registry);
  // The device announces the clipboard's current offer at once.
  if (wl_display_roundtrip(impl->display) < 0) {
    return Fail(fmt::format("the Wayland compositor refused its {}", impl->manager));
  }
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return Fail(SystemError("eventfd", errno));
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
  return std::unique_ptr<DataControlClient>(new DataControlClient(std::move(impl)));
}

const char* DataControlClient::Manager() const { return impl_->manager; }

Status DataControlClient::Sync() {
  Impl::Sync sync{impl_.get()};
  MutexLock lock(impl_->mu);
  if (impl_->lost) return Fail(*impl_->lost);
  impl_->syncs.push_back(&sync);
  impl_->wake();
  // A round trip the dispatch thread started keeps `sync` as its data until its end
  // is dispatched, or nothing is dispatched any more.
  impl_->synced.wait(lock, [&]() QV_NO_THREAD_SAFETY_ANALYSIS {  // runs with mu held
    return sync.done || !impl_->dispatching;
  });
  if (sync.done) return {};
  std::erase(impl_->syncs, &sync);
  return Fail(impl_->lost ? *impl_->lost : Error("the Wayland compositor closed the connection"));
}

bool DataControlClient::Alive() const {
  MutexLock lock(impl_->mu);
  return !impl_->lost;
}

Expected<std::optional<ClipboardContent>> DataControlClient::Read() {
  std::set<std::string> types;
  std::uint64_t of = 0;
  {
    MutexLock lock(impl_->mu);
    if (impl_->lost) return Fail(*impl_->lost);
    if (impl_->selection == nullptr) return std::optional<ClipboardContent>();
    types = impl_->offers[impl_->selection];
    of = impl_->generation;
  }
  const auto deadline = Clock::now() + kReadBudget;
  std::optional<Error> failed;
  auto content = clipformats::ReadOffered(
      types, [&](std::string_view type, size_t maxBytes) -> Expected<std::optional<std::string>> {
        // After one format went wrong the offering program is not asked again.
        if (failed) return Fail(*failed);
        auto data = impl_->fetch(of, type, maxBytes, deadline);
        if (!data) failed = data.error();
        return data;
      });
  {
    // A new offer in the middle means the parts may come from two different copies.
    MutexLock lock(impl_->mu);
    if (impl_->lost) return Fail(*impl_->lost);
    if (impl_->generation != of) return Fail(ErrClipboardBusy);
  }
  if (!content) return std::optional<ClipboardContent>();
  if (!content->HasContent()) {
    if (failed) return Fail(*failed);
    return std::optional<ClipboardContent>();
  }
  content->sourceApp = "unknown";
  return content;
}

Expected<std::unique_ptr<ClipboardWatch>> DataControlClient::Watch(std::function<void()> onChange) {
  class WatchHandle final : public ClipboardWatch {
   public:
    WatchHandle(Impl& impl, std::function<void()> onChange)
        : impl_(impl), watcher_(std::make_unique<Watcher>(std::move(onChange))) {
      MutexLock lock(impl_.mu);
      impl_.watchers.push_back(watcher_.get());
    }
    ~WatchHandle() override {
      {
        MutexLock lock(impl_.mu);
        std::erase(impl_.watchers, watcher_.get());
      }
      watcher_.reset();
    }

   private:
    Impl& impl_;
    std::unique_ptr<Watcher> watcher_;
  };
  {
    MutexLock lock(impl_->mu);
    if (impl_->lost) return Fail(*impl_->lost);
  }
  return std::unique_ptr<ClipboardWatch>(new WatchHandle(*impl_, std::move(onChange)));
}

Status DataControlClient::Offer(std::vector<Target> targets) {
  auto shared = std::make_shared<const std::vector<Target>>(std::move(targets));
  {
    MutexLock lock(impl_->mu);
    if (impl_->lost) return Fail(*impl_->lost);
    impl_->sources[impl_->control->SetSelection(*shared)] = shared;
  }
  // A round trip on a queue of our own: the dispatch thread keeps the default one.
  wl_event_queue* queue = wl_display_create_queue(impl_->display);
  int answered = wl_display_roundtrip_queue(impl_->display, queue);
  wl_event_queue_destroy(queue);
  impl_->wake();
  if (answered < 0) {
    MutexLock lock(impl_->mu);
    return Fail(impl_->lost ? *impl_->lost : Error("the Wayland compositor closed the connection"));
  }
  return {};
}

}  // namespace quorvane::platform::wlclip
