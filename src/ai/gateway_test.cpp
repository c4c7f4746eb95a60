/*
 * Checks the request and reply JSON and the identity values in memory, without a server.
 * Whole-string comparison pins the key order, and one GatewayIdentity goes through several
 * provider changes to show that its fallback key survives them.
 */
#include "ai/gateway.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::ai {
namespace {

TEST(GatewayRequestJson, KeyOrderOfBothClients) {
  GatewayRequest request{.Messages = {{"user", "hi"}}, .AuthToken = "tok", .UsageKey = "key", .RequestType = "web"};
  EXPECT_EQ(gatewayRequestJson(request, KeyOrder::kDeclared).dump(),
            R"({"messages":[{"role":"user","content":"hi"}],"authToken":"tok","usageKey":"key",)"
            R"("requestType":"web","clientVersion":"1.0.2"})");
  EXPECT_EQ(gatewayRequestJson(request, KeyOrder::kAlphabetical).dump(),
            R"({"authToken":"tok","clientVersion":"1.0.2","messages":[{"role":"user","content":"hi"}],)"
            R"("requestType":"web","usageKey":"key"})");

  request.AuthToken.clear();
  for (KeyOrder order : {KeyOrder::kDeclared, KeyOrder::kAlphabetical}) {
    EXPECT_FALSE(gatewayRequestJson(request, order).contains("authToken"));
  }
}

TEST(DecodeGatewayResponse, ReadsKnownKeysAndRejectsWrongShapes) {
  auto full = decodeGatewayResponse(R"({"success":true,"response":" a ","error":"e","message":"m","extra":[1]})");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_TRUE(full->Success);
  EXPECT_EQ(full->Response, " a ");
  EXPECT_EQ(full->Error, "e");
  EXPECT_EQ(full->Message, "m");

  auto nulls = decodeGatewayResponse(R"({"success":null,"error":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Success);
  EXPECT_EQ(nulls->Error, "");

  // An empty body, plain text, JSON that is not an object, and objects whose known keys hold the
  // wrong type.
  for (const char* bad : {"", "upstream down", "[]", "\"text\"", R"({"success":"yes"})", R"({"response":5})"}) {
    EXPECT_FALSE(decodeGatewayResponse(bad)) << bad;
  }
}

TEST(GatewayIdentity, ProvidersAreTrimmedAndTheFallbackIsMadeOnce) {
  GatewayIdentity identity;
  EXPECT_EQ(identity.resolveAuthToken(), "");
  std::string fallback = identity.resolveUsageKey();
  // 6 for "guest-" and 32 hex digits; the time-based form is shorter and would fail here.
  ASSERT_EQ(fallback.size(), 38u) << fallback;
  EXPECT_TRUE(fallback.starts_with("guest-")) << fallback;
  EXPECT_EQ(fallback.find_first_not_of("0123456789abcdef", 6), std::string::npos) << fallback;

  identity.SetProviders([] { return "  tok \n"; }, [] { return " key "; });
  EXPECT_EQ(identity.resolveAuthToken(), "tok");
  EXPECT_EQ(identity.resolveUsageKey(), "key");

  // A provider that gives only white space falls back to the same in-memory key.
  identity.SetProviders([] { return "   "; }, [] { return " \t"; });
  EXPECT_EQ(identity.resolveAuthToken(), "");
  EXPECT_EQ(identity.resolveUsageKey(), fallback);
}

TEST(GatewayIdentity, ConcurrentFirstRequestsShareOneFallbackKey) {
  GatewayIdentity identity;
  // Sized before the threads start, so their references stay valid and each thread writes an
  // element of its own.
  std::vector<std::string> keys(8);
  {
    // Leaving the block joins the threads, so all keys are written before they are compared.
    std::vector<std::jthread> threads;
    for (auto& key : keys) threads.emplace_back([&] { key = identity.resolveUsageKey(); });
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  // A direct call makes a new key, so the equality above comes from sharing and not from a
  // constant result.
  EXPECT_NE(generateFallbackUsageKey(), keys[0]);
}

}  // namespace
}  // namespace quorvane::ai
