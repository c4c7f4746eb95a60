#include "hotkey/hotkey.h"

#include <utility>

#include "common/log.h"

namespace quorvane::hotkey {

HotkeyManager::HotkeyManager(Callback callback, SourceOpener open)
    : callback(std::move(callback)), open_(std::move(open)) {}

HotkeyManager::~HotkeyManager() { UnregisterHotkey(); }

Status HotkeyManager::RegisterHotkey() {
  std::lock_guard lock(mu);
  if (isRunning) return {};
  // A loop that ended on its own (lost connection) is finished; collect it.
  if (loop_.joinable()) loop_.join();

  std::promise<Status> started;
  auto result = started.get_future();
  isRunning = true;
  loop_ = std::jthread([this, &started](std::stop_token stop) { messageLoop(stop, started); });
  Status st = result.get();
  if (!st) {
    loop_.join();
    isRunning = false;
    return st;
  }
  log::Printf("✓ Global hotkey registered: Ctrl+Space");
  return {};
}

void HotkeyManager::UnregisterHotkey() {
  std::lock_guard lock(mu);
  if (!loop_.joinable()) return;
  bool wasRunning = isRunning.exchange(false);
  // Waiting for the loop makes the release visible to other programs on return.
  loop_.request_stop();
  loop_.join();
  if (wasRunning) log::Printf("Global hotkey unregistered");
}

void HotkeyManager::messageLoop(std::stop_token stop, std::promise<Status>& started) {
  auto source = open_();
  if (!source) {
    started.set_value(std::unexpected(source.error()));
    return;
  }
  // `started` belongs to RegisterHotkey's frame, which is gone once it has a value.
  started.set_value({});
  for (;;) {
    auto pressed = (*source)->WaitPress(stop);
    if (!pressed) {
      log::Printf("Warning: Global hotkey stopped: {}", pressed.error());
      isRunning = false;
      break;
    }
    if (!*pressed) break;
    log::Printf("Hotkey triggered: Ctrl+Space");
    std::thread(callback).detach();
  }
  source->reset();
  log::Printf("Message loop exited, hotkey unregistered");
}

}  // namespace quorvane::hotkey
