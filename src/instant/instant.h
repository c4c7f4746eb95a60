#pragma once
// The launcher's instant answers: a Processor asking, in this order, the
// calculator, the unit converter, the colour provider and the currency converter.

#include "instant/currency/currency.h"
#include "instant/processor.h"

namespace quorvane::instant {

// The application passes no options; tests and benchmarks point the currency
// converter at a stand-in rate server, a temporary cache file or a fixed clock.
Processor NewProcessor(currency::Options currencyOptions = {});

}  // namespace quorvane::instant
