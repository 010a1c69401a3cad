// vocab.txt loading from any bytes, parsed and built in memory: binary
// garbage, no line end, NUL, lone CRs, very long lines. The parse must count
// every line and find a token exactly when some line is not blank; in the
// tokenizer built from it every line's id decodes to its token, every token
// that is a single word encodes to the id of its last line, and text splits
// as the plain model of the same lines splits it.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "model_checks.h"
#include "reference_model.h"
#include "wordpiece/vocab_txt_loader.h"
#include "wordpiece/wordpiece_tokenizer.h"

using namespace quillex_fuzz;

namespace {

constexpr std::size_t kModelBudget = 2'000'000;
constexpr std::size_t kTokensChecked = 256;

bool is_single_word(std::string_view token) {
  for (const char c : token) {
    if (is_space(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void check_loaded(const quillex::WordPieceTokenizer& tokenizer, const ReferenceWordPiece& model, std::size_t line_count,
                  std::string_view content) {
  std::size_t checked = 0;
  for (const auto& [token, id] : model.token_to_id) {
    if (++checked > kTokensChecked) break;
    FUZZ_CHECK(tokenizer.decode({id}) == model.decode({id}));
    if (is_single_word(token)) FUZZ_CHECK(tokenizer.encode(token) == quillex::IdSequence{id});
  }
  // Blank lines and ids past the last line have no token.
  FUZZ_CHECK(tokenizer.decode({-1, static_cast<std::int32_t>(line_count)}).empty());
  for (std::size_t line = 0; line < line_count && line < kTokensChecked; ++line) {
    const auto id = static_cast<std::int32_t>(line);
    if (!model.id_to_token.count(id)) FUZZ_CHECK(tokenizer.decode({id}).empty());
  }
  check_decode_like_model(tokenizer, model, content);
  check_encode_like_model(tokenizer, model, content, kModelBudget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = as_text(data, size);
  const std::vector<std::string> lines = text_lines(content);
  const ReferenceWordPiece model(lines);
  const quillex::WordPieceVocabulary vocabulary = quillex::parse_vocab_txt(content);
  FUZZ_CHECK(vocabulary.line_count == lines.size());
  // A file without a token is refused when read from disk; built in memory,
  // its tokenizer splits nothing.
  FUZZ_CHECK(vocabulary.tokens.empty() == model.token_to_id.empty());
  const quillex::WordPieceTokenizer tokenizer(vocabulary);
  check_loaded(tokenizer, model, lines.size(), content);
  return 0;
}
