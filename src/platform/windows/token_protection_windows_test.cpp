/*
 * Checks that a protected token opens again to the same bytes, is not readable in its blob, and
 * that unusable input gives an error.
 */
#include <gtest/gtest.h>

#include "platform/token_protection.h"

namespace quorvane::platform {
namespace {

TEST(WindowsTokenProtection, RoundTripsAndNeverHoldsTheTokenInTheClear) {
  const std::string token = "tok-0123456789abcdef";
  auto blob = ProtectToken(token, {});
  ASSERT_TRUE(blob.has_value()) << blob.error().Text();
  EXPECT_EQ(blob->find(token), std::string::npos);
  EXPECT_EQ(UnprotectToken(*blob, {}).value(), token);
}

TEST(WindowsTokenProtection, RefusesEmptyDamagedAndForeignBytes) {
  auto blob = ProtectToken("secret", {});
  ASSERT_TRUE(blob.has_value());
  std::string damaged = *blob;
  // Flipping bits keeps the length, so this case differs from the shortened blob below.
  damaged.back() ^= 0x5A;  // the signature that seals the blob
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"empty", ""}, Case{"damaged", damaged}, Case{"cut", blob->substr(0, blob->size() / 2)},
                        Case{"foreign", "not a protected blob"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(UnprotectToken(c.bytes, {}).has_value());
  }
  // Empty input is refused on the way in as well, with its own message.
  EXPECT_EQ(ProtectToken("", {}).error().Text(), "no data to protect");
}

}  // namespace
}  // namespace quorvane::platform
