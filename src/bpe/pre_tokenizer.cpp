/*
 * Cuts the text into back-to-back views by repeated calls to piece_end, so empty text gives no
 * pieces.
 */
#include "bpe/pre_tokenizer.h"

namespace quillex {

std::vector<std::string_view> pre_tokenize(std::string_view text) {
  std::vector<std::string_view> pieces;
  const char* const end = text.data() + text.size();
  for (const char* start = text.data(); start < end;) {
    const char* const stop = piece_end(start, end);
    pieces.emplace_back(start, static_cast<std::size_t>(stop - start));
    start = stop;
  }
  return pieces;
}

}  // namespace quillex
