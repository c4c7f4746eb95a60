// Gateway replies and the locale and URL text derived from them are outside bytes:
// none of their parsers may crash, and every URL they accept must be https.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/gateway.h"
#include "ai/locale.h"
#include "webresolver/resolver.h"
#include "webresolver/search_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ai::decodeGatewayResponse(text);
  if (auto result = webresolver::parseResolverAnswer(text)) {
    if (!result->URL.empty() && !result->URL.starts_with("https://")) std::abort();
    if (result->Confidence < 0 || result->Confidence > 1) std::abort();
  }
  if (std::string url = webresolver::normalizeURL(text); !url.empty() && !url.starts_with("https://")) std::abort();
  (void)webresolver::extractHostFromURL(text);
  (void)webresolver::buildGoogleSearchURL(text, text);
  (void)webresolver::buildSearchTitle(text);
  (void)ai::normalizeLocaleCode(text);
  (void)ai::localeDisplayName(text);
  return 0;
}
