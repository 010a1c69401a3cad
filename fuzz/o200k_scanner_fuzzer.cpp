// The scanner of o200k_base's pattern (o200k_harmony's too) cuts every text
// exactly as PCRE2 does.
#include <cstdint>

#include "encoding/split/published_patterns.h"
#include "scanner_vs_engine.h"

using namespace quillex_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScannerCheck check(quillex::published_patterns::kO200k);
  check.check(fuzz_text(data, size));
  return 0;
}
