// The choice of the Linux clipboard source, and the ext-data-control-v1 binding, against
// a small compositor of the test's own: no compositor Debian 12 ships speaks that
// protocol yet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/log.h"
#include "common/testing/scratch_dir.h"
#include "ext-data-control-v1-server.h"
#include "platform/clipboard_source.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/clipboard_wayland.h"
#include "platform/linux/test_daemon.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;

// A compositor with one seat and, as asked, an ext-data-control-v1 manager that works
// and further globals that are only announced. It serves on a thread of its own; the
// test reaches its state through Run, on that thread.
class TestCompositor {
 public:
  struct Options {
    bool extDataControl = true;
    std::vector<std::string> announced;  // globals without any behaviour
  };

  TestCompositor(const fs::path& runtimeDir, Options options) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir.string());
    display_ = wl_display_create();
    wl_global_create(display_, &wl_seat_interface, 1, this,
                     [](wl_client* client, void*, uint32_t version, uint32_t id) {
                       wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                     });
    if (options.extDataControl) {
      wl_global_create(display_, &ext_data_control_manager_v1_interface, 1, this, &TestCompositor::bindManager);
    }
    for (const std::string& name : options.announced) {
      announced_.push_back(std::make_unique<Announced>(name));
      wl_global_create(display_, &announced_.back()->iface, 1, this, [](wl_client*, void* self, uint32_t, uint32_t) {
        ++static_cast<TestCompositor*>(self)->bound_;
      });
    }
    if (const char* socket = wl_display_add_socket_auto(display_)) socket_ = socket;
    taskFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop_add_fd(wl_display_get_event_loop(display_), taskFd_, WL_EVENT_READABLE, &TestCompositor::runTasks,
                         this);
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~TestCompositor() {
    Run([this] { wl_display_terminate(display_); });
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    ::close(taskFd_);
  }

  const std::string& Socket() const { return socket_; }
  // How often a client bound one of the announced globals.
  int AnnouncedBound() const { return bound_; }

  // Runs `task` on the compositor's thread and waits for it.
  void Run(std::function<void()> task) {
    std::promise<void> done;
    {
      std::lock_guard lock(tasksMu_);
      tasks_.push_back([&] {
        task();
        done.set_value();
      });
    }
    eventfd_write(taskFd_, 1);
    done.get_future().wait();
  }

  // A program's copy: the clipboard becomes these formats, announced to every device.
  void Copy(std::map<std::string, std::string> formats) {
    Run([&] {
      setSelection(nullptr);
      copied_ = std::move(formats);
      for (wl_resource* device : devices_) announce(device, false);
    });
  }
  // A new primary selection (of no use to a clipboard history), announced likewise.
  void Select() {
    Run([&] {
      for (wl_resource* device : devices_) announce(device, true);
    });
  }
  // What pasting `type` from the clipboard gives, when a client's source holds it.
  std::string Paste(const std::string& type) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "";
    bool asked = false;
    Run([&] {
      if (source_ == nullptr) return;
      ext_data_control_source_v1_send_send(source_, type.c_str(), fds[1]);
      wl_display_flush_clients(display_);
      asked = true;
    });
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    pollfd p{fds[0], POLLIN, 0};
    ssize_t n = 0;
    while (asked && ::poll(&p, 1, 20000) > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    ::close(fds[0]);
    return out;
  }
  // Offers the compositor announced and the clients have not destroyed yet.
  int LiveOffers() {
    int live = 0;
    Run([&] { live = liveOffers_; });
    return live;
  }

 private:
  struct Announced {
    explicit Announced(std::string n) : name(std::move(n)) {
      iface.name = name.c_str();
      iface.version = 1;
    }
    std::string name;
    wl_interface iface{};
  };
  struct Source {
    TestCompositor* compositor;
    std::vector<std::string> types;
  };

  static TestCompositor* self(wl_resource* r) { return static_cast<TestCompositor*>(wl_resource_get_user_data(r)); }
  static void destroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

  static int runTasks(int fd, uint32_t, void* data) {
    eventfd_t ignored;
    eventfd_read(fd, &ignored);
    auto* c = static_cast<TestCompositor*>(data);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(c->tasksMu_);
      tasks.swap(c->tasks_);
    }
    for (auto& task : tasks) task();
    wl_display_flush_clients(c->display_);
    return 0;
  }

  static void bindManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct ext_data_control_manager_v1_interface manager {
      [](wl_client* client, wl_resource* resource, uint32_t id) {
        static const struct ext_data_control_source_v1_interface source {
          [](wl_client*, wl_resource* r, const char* type) {
            static_cast<Source*>(wl_resource_get_user_data(r))->types.push_back(type);
          },
              destroyResource
        };
        wl_resource* r = wl_resource_create(client, &ext_data_control_source_v1_interface, 1, id);
        wl_resource_set_implementation(r, &source, new Source{self(resource), {}}, [](wl_resource* r) {
          auto* s = static_cast<Source*>(wl_resource_get_user_data(r));
          if (s->compositor->source_ == r) s->compositor->source_ = nullptr;
          delete s;
        });
      },
          [](wl_client* client, wl_resource* resource, uint32_t id, wl_resource*) {
            static const struct ext_data_control_device_v1_interface device {
              [](wl_client*, wl_resource* r, wl_resource* source) {
                TestCompositor* c = self(r);
                c->setSelection(source);
                for (wl_resource* d : c->devices_) c->announce(d, false);
              },
                  destroyResource, [](wl_client*, wl_resource*, wl_resource*) {}
            };
            TestCompositor* c = self(resource);
            wl_resource* r = wl_resource_create(client, &ext_data_control_device_v1_interface, 1, id);
            wl_resource_set_implementation(r, &device, c, [](wl_resource* r) { std::erase(self(r)->devices_, r); });
            c->devices_.push_back(r);
            c->announce(r, false);
          },
          destroyResource
    };
    wl_resource* r = wl_resource_create(client, &ext_data_control_manager_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &manager, data, nullptr);
  }

  void setSelection(wl_resource* source) {
    if (source_ != nullptr && source_ != source) ext_data_control_source_v1_send_cancelled(source_);
    source_ = source;
    copied_.clear();
  }

  // A new offer of the clipboard (or the primary selection) to `device`.
  void announce(wl_resource* device, bool primary) {
    static const struct ext_data_control_offer_v1_interface offer {
      [](wl_client*, wl_resource* r, const char* type, int32_t fd) {
        TestCompositor* c = self(r);
        if (c->source_ != nullptr) {
          ext_data_control_source_v1_send_send(c->source_, type, fd);
        } else if (auto it = c->copied_.find(type); it != c->copied_.end()) {
          [[maybe_unused]] ssize_t n = ::write(fd, it->second.data(), it->second.size());
        }
        ::close(fd);
      },
          destroyResource
    };
    std::vector<std::string> types;
    if (source_ != nullptr) types = static_cast<Source*>(wl_resource_get_user_data(source_))->types;
    for (const auto& [type, data] : copied_) types.push_back(type);
    wl_resource* r = wl_resource_create(wl_resource_get_client(device), &ext_data_control_offer_v1_interface, 1, 0);
    wl_resource_set_implementation(r, &offer, this, [](wl_resource* r) { --self(r)->liveOffers_; });
    ++liveOffers_;
    ext_data_control_device_v1_send_data_offer(device, r);
    for (const std::string& type : types) ext_data_control_offer_v1_send_offer(r, type.c_str());
    if (primary) {
      ext_data_control_device_v1_send_primary_selection(device, r);
    } else {
      ext_data_control_device_v1_send_selection(device, r);
    }
  }

  wl_display* display_ = nullptr;
  std::vector<std::unique_ptr<Announced>> announced_;
  std::atomic<int> bound_{0};
  std::string socket_;
  int taskFd_ = -1;
  std::mutex tasksMu_;
  std::vector<std::function<void()>> tasks_;
  std::thread thread_;
  // The compositor thread's own:
  std::vector<wl_resource*> devices_;
  wl_resource* source_ = nullptr;              // a client's source holding the clipboard
  std::map<std::string, std::string> copied_;  // or the formats of a program's copy
  int liveOffers_ = 0;
};

class WaylandClipboard : public ::testing::Test {
 protected:
  // A compositor the clients at $WAYLAND_DISPLAY reach; no X display to fall back on.
  std::unique_ptr<TestCompositor> start(TestCompositor::Options options) {
    auto compositor = std::make_unique<TestCompositor>(runtime_, std::move(options));
    display_.emplace("WAYLAND_DISPLAY", compositor->Socket());
    return compositor;
  }

  void SetUp() override { fs::permissions(runtime_, fs::perms::owner_all); }

  ScratchDir tmp_{"qv-wayland"};
  const fs::path runtime_ = tmp_.Path();
  testing::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.string()};
  testing::ScopedEnv noDisplay_{"DISPLAY", std::nullopt};
  std::optional<testing::ScopedEnv> display_;
};

TEST_F(WaylandClipboard, ExtProtocolIsPreferredAndCarriesTheClipboardBothWays) {
  auto compositor = start({.extDataControl = true, .announced = {"zwlr_data_control_manager_v1"}});
  auto client = wlclip::DataControlClient::Open();
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  EXPECT_STREQ((*client)->Manager(), "ext_data_control_manager_v1");
  EXPECT_EQ(compositor->AnnouncedBound(), 0);  // the wlroots manager is left alone

  std::atomic<int> changes{0};
  auto watch = (*client)->Watch([&] { ++changes; });
  ASSERT_TRUE(watch.has_value());
  compositor->Copy({{"text/plain;charset=utf-8", " from ext \n"}, {"text/uri-list", "file:///srv/a%20b\n"}});
  ASSERT_TRUE((*client)->Sync().has_value());
  auto content = (*client)->Read();
  ASSERT_TRUE(content.has_value() && content->has_value()) << (content ? "nothing" : content.error().Text());
  EXPECT_EQ((*content)->text, "from ext");
  EXPECT_EQ((*content)->files, std::vector<std::string>{"/srv/a b"});
  EXPECT_EQ((*content)->sourceApp, "unknown");
  EXPECT_TRUE(Eventually([&] { return changes > 0; }));

  // The launcher's own copy, served to whoever pastes it.
  ASSERT_TRUE(ClipboardSetText("from the launcher").has_value());
  EXPECT_EQ(compositor->Paste("text/plain;charset=utf-8"), "from the launcher");
  EXPECT_EQ(compositor->Paste("UTF8_STRING"), "from the launcher");
  ASSERT_TRUE((*client)->Sync().has_value());
  EXPECT_EQ((*client)->Read().value().value().text, "from the launcher");
}

TEST_F(WaylandClipboard, ReplacedOffersAreDestroyed) {
  auto compositor = start({});
  auto client = wlclip::DataControlClient::Open();
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  for (int i = 0; i < 20; ++i) {
    compositor->Copy({{"text/plain", "copy " + std::to_string(i)}});
    compositor->Select();
  }
  // The clipboard's offer and the primary selection's stay.
  EXPECT_TRUE(Eventually([&] { return compositor->LiveOffers() == 2; })) << compositor->LiveOffers();
  ASSERT_TRUE((*client)->Sync().has_value());
  EXPECT_EQ((*client)->Read().value().value().text, "copy 19");
}

TEST_F(WaylandClipboard, SourceIsChosenByWhatTheCompositorOffers) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  {
    auto compositor = start({});
    EXPECT_TRUE(OpenClipboardSource().has_value());
    EXPECT_EQ(lines.back(), "Clipboard history follows the Wayland clipboard through ext_data_control_manager_v1");
  }
  {
    auto compositor = start({.extDataControl = false, .announced = {"wl_compositor"}});
    testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_TRUE(OpenClipboardSourceWayland().error().Is(wlclip::ErrNoDataControl));
    auto none = OpenClipboardSource();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Text(),
              "clipboard history on Wayland needs a compositor that offers a data-control protocol "
              "(ext-data-control-v1 or wlr-data-control), or XWayland; GNOME offers neither (no X display: DISPLAY "
              "is not set)");

    // With XWayland the X11 clipboard stands in, and the log says what that leaves out.
    testing::TestDaemon xvfb({"Xvfb", "-displayfd", "3", "-nolisten", "tcp"});
    if (xvfb.Ok()) {
      testing::ScopedEnv x11("DISPLAY", ":" + xvfb.Line());
      EXPECT_TRUE(OpenClipboardSource().has_value());
      EXPECT_EQ(lines.back(),
                "Clipboard history follows the X11 clipboard through XWayland: GNOME offers no data-control "
                "protocol, so it fills only from X11 and XWayland programs");
    }
  }
  log::SetSink(nullptr);

  display_.emplace("WAYLAND_DISPLAY", "no-such-compositor");
  auto unreachable = OpenClipboardSource();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().Text(), "cannot reach the Wayland compositor at no-such-compositor");
}

}  // namespace
}  // namespace quorvane::platform
