// The pre-tokenizer on any bytes: the pieces are non-empty, joined they give
// the text back exactly, and they are the pieces that the cutting rules give.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/pre_tokenizer.h"
#include "fuzz_support.h"
#include "reference_model.h"

using namespace quillex_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  const std::vector<std::string_view> pieces = quillex::pre_tokenize(text);

  std::string joined;
  for (const std::string_view piece : pieces) {
    FUZZ_CHECK(!piece.empty());
    // Views into the text, in order and back to back.
    FUZZ_CHECK(piece.data() == text.data() + joined.size());
    joined += piece;
  }
  FUZZ_CHECK(joined == text);

  const std::vector<std::string> expected = reference_pieces(text);
  FUZZ_CHECK(pieces.size() == expected.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) FUZZ_CHECK(pieces[i] == expected[i]);
  return 0;
}
