#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "common/eventually.h"
#include "common/testing/scoped_env.h"
#include "common/testing/scratch_dir.h"
#include "platform/single_instance.h"
#include "platform/windows/user_sid.h"
#include "platform/windows/win_text.h"

namespace quorvane::platform {
namespace {

class WindowsSingleInstance : public ::testing::Test {
 protected:
  ScratchDir home_{"qv-home"};
  ScopedEnv localAppData_{"LOCALAPPDATA", PathToUtf8(home_.Path())};
};

// The first claim is the instance; later claims signal it and hand over; once the
// instance is gone the next claim takes its place.
TEST_F(WindowsSingleInstance, LaterStartsHandOverUntilTheInstanceEnds) {
  std::atomic<int> shown = 0;
  auto first = ClaimSingleInstance([&] { ++shown; });
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_FALSE(first->handedOver);
  EXPECT_EQ(first->warning, "");

  auto later = ClaimSingleInstance([] { ADD_FAILURE() << "a later start must not listen"; });
  ASSERT_TRUE(later.has_value()) << later.error().Text();
  EXPECT_TRUE(later->handedOver);
  EXPECT_TRUE(Eventually([&] { return shown.load() == 1; }));

  first->instance.reset();
  auto next = ClaimSingleInstance([] {});
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_FALSE(next->handedOver);
}

// Another program made the meeting point's objects first, under any name it could
// guess: the first start still becomes the launcher of its home instead of handing
// over to nobody, and says so.
TEST_F(WindowsSingleInstance, ObjectsMadeByAnotherProgramFirstAreNotTakenForTheInstance) {
  std::wstring sid = win::SidText(win::CurrentUserSid().value()).value();
  win::Handle squatted[] = {
      win::Handle(CreateMutexW(nullptr, FALSE, L"Local\\Quorvane.Instance")),
      win::Handle(CreateEventW(nullptr, FALSE, FALSE, L"Local\\Quorvane.ShowWindow")),
      win::Handle(CreateMutexW(nullptr, FALSE, (L"Local\\Quorvane.Instance." + sid).c_str())),
      win::Handle(CreateEventW(nullptr, FALSE, FALSE, (L"Local\\Quorvane.ShowWindow." + sid).c_str())),
  };
  for (const win::Handle& h : squatted) ASSERT_TRUE(h.Valid());

  auto first = ClaimSingleInstance([] {});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_FALSE(first->handedOver);
  EXPECT_NE(first->instance, nullptr);
  EXPECT_NE(first->warning.find("made by another program"), std::string::npos) << first->warning;
}

// A start that finds the home taken but no instance to ask (its meeting point was
// taken from it) fails rather than running a second launcher on the same home.
TEST_F(WindowsSingleInstance, ASecondStartThatCannotHandOverFails) {
  std::wstring sid = win::SidText(win::CurrentUserSid().value()).value();
  win::Handle squatted(CreateMutexW(nullptr, FALSE, (L"Local\\Quorvane.Instance." + sid).c_str()));
  ASSERT_TRUE(squatted.Valid());
  auto first = ClaimSingleInstance([] {});
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_FALSE(first->handedOver);

  auto second = ClaimSingleInstance([] {});
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().Text().find("Quorvane is already running for this home"), std::string::npos)
      << second.error().Text();
}

}  // namespace
}  // namespace quorvane::platform
