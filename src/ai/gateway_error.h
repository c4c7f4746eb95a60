#pragma once
// How a gateway reply that carries no answer reads as an error, for both gateway
// clients. They share the order of the texts and differ only in wording.

#include <string_view>

#include "ai/gateway.h"
#include "common/error.h"

namespace quorvane::ai {

struct GatewayErrorWording {
  // Written before the status in "gateway error (<label><status>)".
  std::string_view statusLabel;
  // A reply without "error" or "message", at a status other than 429.
  std::string_view emptyReply;
  // With this, a positive status reads "gateway error (<label><status>)" instead,
  // and emptyReply is kept for status 0 (a 200 reply without an answer).
  bool statusForEmptyReply = false;
};

// The reply's "error", else its "message", else "gateway rate limit exceeded" at
// status 429, else the wording's text for an empty reply.
Error GatewayReplyError(const GatewayResponse& reply, int status, const GatewayErrorWording& wording);

// A reply with a status other than 200: GatewayReplyError when the body is a gateway
// reply, else "gateway error (<label><status>): <text>" with the trimmed body, or the
// status's reason phrase when the body is blank.
Error GatewayStatusError(std::string_view body, int status, const GatewayErrorWording& wording);

}  // namespace quorvane::ai
