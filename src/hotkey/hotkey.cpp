#include "hotkey/hotkey.h"

#include <future>
#include <utility>

#include "common/log.h"

namespace quorvane::hotkey {

HotkeyManager::HotkeyManager(Callback callback, SourceOpener open, std::string name)
    : callback(std::move(callback)),
      open_(std::move(open)),
      name_(std::move(name)),
      pressWorker_([this](std::stop_token stop) { pressLoop(stop); }) {}

HotkeyManager::~HotkeyManager() { UnregisterHotkey(); }

bool HotkeyManager::RegisterInBackground(Registered done) {
  MutexLock lock(mu);
  // starting_ first: a loop that succeeds sets isRunning before it clears starting_.
  if (starting_ || isRunning) return false;
  // A loop that ended on its own (failed, or lost its connection) is finishing; collect it.
  if (loop_.joinable()) loop_.join();
  starting_ = true;
  loop_ = std::jthread([this, done = std::move(done)](std::stop_token stop) { messageLoop(stop, done); });
  return true;
}

Status HotkeyManager::RegisterHotkey() {
  // The loop thread alone owns the promise: should UnregisterHotkey abandon the
  // registration, the promise breaks when that thread ends instead of never answering.
  auto result = std::make_shared<std::promise<Status>>();
  auto registered = result->get_future();
  if (!RegisterInBackground([result = std::move(result)](const Status& st) { result->set_value(st); })) return {};
  try {
    return registered.get();
  } catch (const std::future_error&) {
    return Fail("the hotkey registration was given up");
  }
}

void HotkeyManager::UnregisterHotkey() {
  MutexLock lock(mu);
  if (!loop_.joinable()) return;
  bool wasRunning = isRunning.exchange(false);
  // Waiting for the loop makes the release visible to other programs on return.
  loop_.request_stop();
  loop_.join();
  {
    MutexLock presses(pressMu_);
    pendingPresses_ = 0;
  }
  if (wasRunning) log::Printf("Global hotkey unregistered");
}

void HotkeyManager::pressLoop(std::stop_token stop) {
  MutexLock lock(pressMu_);
  while (pressWake_.wait(lock, stop, [&]() QV_REQUIRES(pressMu_) { return pendingPresses_ > 0; })) {
    --pendingPresses_;
    lock.unlock();
    callback();
    lock.lock();
  }
}

void HotkeyManager::messageLoop(std::stop_token stop, const Registered& done) {
  auto source = open_(stop);
  if (stop.stop_requested()) {
    // Given up by UnregisterHotkey: nobody waits for the result any more.
    source = Fail("given up");
    starting_ = false;
    return;
  }
  if (!source) {
    starting_ = false;
    done(std::unexpected(source.error()));
    return;
  }
  isRunning = true;
  starting_ = false;
  log::Printf("✓ Global hotkey registered: {}", name_);
  done({});
  for (;;) {
    auto pressed = (*source)->WaitPress(stop);
    if (!pressed) {
      log::Printf("Warning: Global hotkey stopped: {}", pressed.error());
      isRunning = false;
      break;
    }
    if (!*pressed) break;
    log::Printf("Hotkey triggered: {}", name_);
    {
      MutexLock lock(pressMu_);
      ++pendingPresses_;
    }
    pressWake_.notify_one();
  }
  source->reset();
  log::Printf("Message loop exited, hotkey unregistered");
}

}  // namespace quorvane::hotkey
