// compress and decompress of any bytes must equal the plain model: compress
// frames the text with spaces, collapses runs of spaces and tabs to one space
// and then runs of CR and LF to one LF, replaces each table phrase left to
// right (resuming after each replacement), and trims " \t\n\r"; decompress
// replaces each short form in the same order, skipping an occurrence that
// overlaps the inside of a long form inserted earlier in the same call. The
// input is also fed back through compress(decompress(...)) so that texts dense
// with short forms and long forms both occur.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compressor/compressor.h"
#include "compressor/phrase_table.h"
#include "fuzz_support.h"

using namespace quillex_fuzz;

namespace {

std::string collapse_runs(std::string_view text, std::string_view run_bytes, char replacement) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (run_bytes.find(text[i]) == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    while (i < text.size() && run_bytes.find(text[i]) != std::string_view::npos) ++i;
    out += replacement;
  }
  return out;
}

std::string model_compress(std::string_view text) {
  if (text.empty()) return {};
  std::string work = " " + std::string(text) + " ";
  work = collapse_runs(work, std::string_view(" \t"), ' ');
  work = collapse_runs(work, std::string_view("\r\n"), '\n');
  for (const quillex::PhrasePair& phrase : quillex::kPhraseTable) {
    const std::string pattern(phrase.long_form);
    for (std::size_t p = work.find(pattern); p != std::string::npos;
         p = work.find(pattern, p + phrase.short_form.size())) {
      work.replace(p, pattern.size(), phrase.short_form);
    }
  }
  const std::size_t first = work.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return {};
  return work.substr(first, work.find_last_not_of(" \t\n\r") - first + 1);
}

std::string model_decompress(std::string_view text) {
  std::string work(text);
  std::vector<bool> inside(work.size(), false);  // inner bytes of inserted long forms
  for (const quillex::PhrasePair& phrase : quillex::kPhraseTable) {
    const std::string pattern(phrase.short_form);
    const std::string_view long_form = phrase.long_form;
    std::size_t p = work.find(pattern);
    while (p != std::string::npos) {
      bool overlaps = false;
      for (std::size_t i = p; i < p + pattern.size(); ++i) overlaps = overlaps || inside[i];
      if (overlaps) {
        p = work.find(pattern, p + 1);
        continue;
      }
      work.replace(p, pattern.size(), long_form);
      std::vector<bool> marks(long_form.size(), true);
      marks.front() = marks.back() = false;
      inside.erase(inside.begin() + static_cast<std::ptrdiff_t>(p),
                   inside.begin() + static_cast<std::ptrdiff_t>(p + pattern.size()));
      inside.insert(inside.begin() + static_cast<std::ptrdiff_t>(p), marks.begin(), marks.end());
      p = work.find(pattern, p + long_form.size());
    }
  }
  return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quillex::Compressor compressor;
  const std::string_view text = as_text(data, size);

  const std::string compressed = compressor.compress(text);
  FUZZ_CHECK(compressed == model_compress(text));
  const std::string expanded = compressor.decompress(text);
  FUZZ_CHECK(expanded == model_decompress(text));
  FUZZ_CHECK(compressor.decompress(compressed) == model_decompress(compressed));
  FUZZ_CHECK(compressor.compress(expanded) == model_compress(expanded));
  return 0;
}
