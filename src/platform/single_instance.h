#pragma once
// One launcher per user. The first start becomes the instance and listens for the
// starts that follow; a later start asks it to show its window and then leaves.
// Binding a key to the program's command therefore calls up the running launcher,
// which is how the launcher is summoned where no global key grab exists.

#include <functional>
#include <memory>

#include "common/error.h"

namespace quorvane::platform {

// Held by the running instance: while it lives, later starts reach `onShowRequest`.
// Destroying it stops listening and lets the next start become the instance.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

struct InstanceClaim {
  // Another launcher of this user is running and has been asked to show its window;
  // this process should end (successfully).
  bool handedOver = false;
  // This process is the instance (set exactly when handedOver is false).
  std::unique_ptr<SingleInstance> instance;
};

// Becomes the user's instance or hands over to the running one. On Linux the
// meeting point is a socket in a private (0700) folder of $XDG_RUNTIME_DIR, and both
// sides check that the other end belongs to the same user. `onShowRequest` runs on a
// thread of the instance, once per later start. Fails when the runtime folder is
// missing, not private, or the running instance does not answer.
Expected<InstanceClaim> ClaimSingleInstance(std::function<void()> onShowRequest);

}  // namespace quorvane::platform
