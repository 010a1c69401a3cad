// The scanner of cl100k_base's pattern, in its three variants (cl100k_base,
// Llama 3, Qwen2), cuts every text exactly as PCRE2 does.
#include <cstdint>

#include "encoding/split/published_patterns.h"
#include "scanner_vs_engine.h"

using namespace quillex_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pp = quillex::published_patterns;
  static const ScannerCheck checks[] = {ScannerCheck(pp::kCl100k), ScannerCheck(pp::kLlama3), ScannerCheck(pp::kQwen2)};
  const std::string text = fuzz_text(data, size);
  for (const ScannerCheck& check : checks) check.check(text);
  return 0;
}
