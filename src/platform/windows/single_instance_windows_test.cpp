#include <gtest/gtest.h>

#include <atomic>

#include "common/eventually.h"
#include "platform/single_instance.h"

namespace quorvane::platform {
namespace {

// The first claim is the instance; later claims signal it and hand over; once the
// instance is gone the next claim takes its place.
TEST(WindowsSingleInstance, LaterStartsHandOverUntilTheInstanceEnds) {
  std::atomic<int> shown = 0;
  auto first = ClaimSingleInstance([&] { ++shown; });
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_FALSE(first->handedOver);

  auto later = ClaimSingleInstance([] { ADD_FAILURE() << "a later start must not listen"; });
  ASSERT_TRUE(later.has_value()) << later.error().Text();
  EXPECT_TRUE(later->handedOver);
  EXPECT_TRUE(Eventually([&] { return shown.load() == 1; }));

  first->instance.reset();
  auto next = ClaimSingleInstance([] {});
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_FALSE(next->handedOver);
}

}  // namespace
}  // namespace quorvane::platform
