#include "platform/single_instance.h"

namespace quorvane::platform {

// This build has no meeting point between starts yet; every start runs on its own.
Expected<InstanceClaim> ClaimSingleInstance(std::function<void()>) {
  return Fail("a second start cannot reach the running launcher in this build");
}

}  // namespace quorvane::platform
