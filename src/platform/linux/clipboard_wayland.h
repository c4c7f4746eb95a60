#pragma once
// Internals of the Wayland clipboard backend shared by its files and its tests: one
// connection to the compositor with a data-control device, which follows the clipboard
// and can own it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/clipboard_source.h"
#include "platform/linux/clipboard_formats.h"

namespace quorvane::platform::wlclip {

using clipformats::Target;

// The compositor offers neither data-control manager.
inline const Error ErrNoDataControl = Error::Sentinel("the compositor offers no data-control protocol");

// The manager interfaces, in the order they are preferred.
inline constexpr const char* kExtManager = "ext_data_control_manager_v1";
inline constexpr const char* kWlrManager = "zwlr_data_control_manager_v1";

// A connection to the compositor at $WAYLAND_DISPLAY with a data-control device on its
// first seat, served by a thread of its own. Without a focused window it sees every
// new clipboard offer, reads offers and owns the clipboard.
class DataControlClient {
 public:
  // `onLost` hears once, on the client's thread, why the compositor cannot be reached
  // any more; from then on every call fails with that error.
  static Expected<std::unique_ptr<DataControlClient>> Open(std::function<void(const Error&)> onLost = {});
  ~DataControlClient();

  // The manager interface in use: kExtManager or kWlrManager.
  const char* Manager() const;

  // The ClipboardSource contract. The program offering the clipboard is not known on
  // Wayland: the source application is "unknown".
  Expected<std::optional<ClipboardContent>> Read();
  Expected<std::unique_ptr<ClipboardWatch>> Watch(std::function<void()> onChange);

  // Takes the clipboard with these formats and serves them until another program takes
  // it. Returns once the compositor made the offer the clipboard.
  Status Offer(std::vector<Target> targets);
  // Returns once every event the compositor sent before the call has been handled:
  // a clipboard change another client made before is then what Read sees.
  Status Sync();
  // False once the compositor has gone.
  bool Alive() const;

  struct Impl;

 private:
  explicit DataControlClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::platform::wlclip
