/*
 * Puts the four instant-answer providers into one processor, in the order in which their answers
 * are later listed.
 */
#include "instant/instant.h"

#include "instant/calculator/calculator.h"
#include "instant/color/color.h"
#include "instant/converter/converter.h"

namespace quorvane::instant {

Processor NewProcessor(currency::Options currencyOptions) {
  // Filled by push_back because an initializer list only allows copying its elements, and a
  // unique_ptr cannot be copied.
  std::vector<std::unique_ptr<Provider>> providers;
  providers.push_back(std::make_unique<calculator::Provider>());
  providers.push_back(std::make_unique<converter::Provider>());
  providers.push_back(std::make_unique<color::Provider>());
  providers.push_back(std::make_unique<currency::Provider>(std::move(currencyOptions)));
  return Processor(std::move(providers));
}

}  // namespace quorvane::instant
