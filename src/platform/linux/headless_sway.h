#pragma once
// Test support: a real Wayland compositor for the length of a test. sway runs headless
// (no screen, no input devices, software rendering) in a runtime folder of its own,
// and $XDG_RUNTIME_DIR and $WAYLAND_DISPLAY point at it while it lives. sway refuses to
// run as root, so a test run as root starts it as nobody; the test process can still
// connect to its socket. wl-copy and wl-paste stand in for other programs.
//
//   HeadlessSway sway;
//   if (!sway.Ok()) GTEST_SKIP() << sway.Why();
//   sway.WlCopy("--type text/plain", "hello");

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/linux/test_daemon.h"

namespace quorvane::platform::testing {

class HeadlessSway {
 public:
  HeadlessSway() {
    for (const char* program : {"sway", "wl-copy", "wl-paste"}) {
      if (FindOnPath(program).empty()) {
        why_ = std::string(program) + " is not installed (scripts/install-deps installs it)";
        return;
      }
    }
    const bool root = ::geteuid() == 0;
    if (root && FindOnPath("setpriv").empty()) {
      why_ = "setpriv is not installed, and sway does not run as root";
      return;
    }
    dir_ = std::make_unique<ScratchDir>("qv-sway");
    runtime_ = dir_->Path() / "runtime";
    std::filesystem::create_directory(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    if (root && ::chown(runtime_.c_str(), 65534, 65534) != 0) {  // nobody, nogroup
      why_ = "cannot hand the runtime folder to nobody";
      return;
    }
    std::vector<std::string> argv;
    if (root) {
      argv = {FindOnPath("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--pdeathsig=TERM"};
    }
    for (const char* a : {"sway", "-c", "/dev/null"}) argv.push_back(a == std::string("sway") ? FindOnPath(a) : a);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",    "XDG_RUNTIME_DIR=" + runtime_.string(),
                                    "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_RENDERER=pixman",   "HOME=" + dir_->Path().string()};
    std::string log = (dir_->Path() / "sway.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> args, envp;
      for (std::string& a : argv) args.push_back(a.data());
      for (std::string& e : env) envp.push_back(e.data());
      args.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0 || !Eventually([&] { return exited() || connectable(); }) || exited()) {
      why_ = "sway did not start; its log: " + readLog();
      return;
    }
    runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    displayEnv_.emplace("WAYLAND_DISPLAY", socket_);
  }

  ~HeadlessSway() { Stop(); }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  bool Ok() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& Socket() const { return socket_; }

  // Ends the compositor (every client's connection closes) and waits until it is gone.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Runs wl-copy with `args`, `input` on its standard input. It returns once the
  // clipboard is its copy's, and stays behind to serve it until another takes it.
  bool WlCopy(const std::string& args, const std::string& input) const {
    std::filesystem::path in = dir_->Path() / ("copy-" + std::to_string(copies_++));
    std::ofstream(in, std::ios::binary) << input;
    return std::system(("wl-copy " + args + " < " + in.string() + " > /dev/null 2>&1").c_str()) == 0;
  }

  // What wl-paste reads from the clipboard as `type`.
  std::string WlPaste(const std::string& type) const {
    std::string out;
    if (FILE* p = ::popen(("wl-paste --no-newline --type " + type + " 2>/dev/null").c_str(), "r")) {
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  bool exited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // True once the compositor accepts connections on its socket.
  bool connectable() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with("wayland-") || name.ends_with(".lock")) continue;
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", entry.path().c_str());
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (ok) {
        socket_ = name;
        return true;
      }
    }
    return false;
  }

  std::string readLog() const {
    std::ifstream in(dir_->Path() / "sway.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<ScratchDir> dir_;
  std::filesystem::path runtime_;
  std::string socket_;
  std::string why_;
  pid_t pid_ = -1;
  mutable int copies_ = 0;
  std::optional<ScopedEnv> runtimeEnv_;
  std::optional<ScopedEnv> displayEnv_;
};

}  // namespace quorvane::platform::testing
