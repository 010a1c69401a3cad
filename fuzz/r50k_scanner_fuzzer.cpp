// The scanner of GPT-2's pattern (r50k_base, p50k_base, gpt2), in each
// spelling that selects it, cuts every text exactly as PCRE2 does.
#include <cstdint>

#include "encoding/split/published_patterns.h"
#include "scanner_vs_engine.h"

using namespace quillex_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pp = quillex::published_patterns;
  static const ScannerCheck checks[] = {ScannerCheck(pp::kR50k), ScannerCheck(pp::kGpt2),
                                        ScannerCheck(pp::kGpt2Bracketed)};
  const std::string text = fuzz_text(data, size);
  for (const ScannerCheck& check : checks) check.check(text);
  return 0;
}
