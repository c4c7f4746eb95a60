/*
 * Picks one error text for a gateway reply without an answer, from the most specific source to the
 * least. A body that decodes goes through GatewayReplyError, so a 500 with "{}" gets the wording's
 * text and not the reason phrase.
 */
#include "ai/gateway_error.h"

#include "common/http_client.h"
#include "common/utf8.h"

namespace quorvane::ai {

Error GatewayReplyError(const GatewayResponse& reply, int status, const GatewayErrorWording& wording) {
  if (!reply.Error.empty()) return Error(reply.Error);
  if (!reply.Message.empty()) return Error(reply.Message);
  if (status == 429) return Error("gateway rate limit exceeded");
  // Status 0 fails this test and falls through to emptyReply.
  if (wording.statusForEmptyReply && status > 0) {
    return Error(fmt::format("gateway error ({}{})", wording.statusLabel, status));
  }
  return Error(std::string(wording.emptyReply));
}

Error GatewayStatusError(std::string_view body, int status, const GatewayErrorWording& wording) {
  if (Expected<GatewayResponse> reply = decodeGatewayResponse(body)) return GatewayReplyError(*reply, status, wording);
  std::string_view text = TrimUnicodeSpace(body);
  if (text.empty()) text = http::ReasonPhrase(status);
  return Error(fmt::format("gateway error ({}{}): {}", wording.statusLabel, status, text));
}

}  // namespace quorvane::ai
