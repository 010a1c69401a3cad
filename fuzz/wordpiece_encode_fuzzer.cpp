// WordPiece encode, count and decode on a fixed vocabulary that has the hard
// cases: continuation pieces, the bare "##" token, a word that starts with
// "##", a blank line, pieces that cut a UTF-8 character, a line 100 that is
// not "[UNK]", and long tokens that share long prefixes. Ids must be those of
// the plain split that tries every length, count == encode().size(), and
// decode of any id sequence must follow the spacing and "##" rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reference_model.h"
#include "wordpiece/vocab_txt_loader.h"
#include "wordpiece/wordpiece_tokenizer.h"

using namespace quillex_fuzz;

namespace {

constexpr std::size_t kModelBudget = 1'000'000;

std::vector<std::string> vocabulary_lines() {
  std::vector<std::string> lines = {"[PAD]", "un",     "##aff",  "##able", "aff",   "",    "able", "##a",
                                    "##",    "##b",    "a",      "ab",     "##bcd", "##c", "caf",  "##\xC3\xA9",
                                    "\xC3",  "##\xA9", "##\xC3", "##x",    "x",     "xx",  "##xx", "##xxxx",
                                    "the",   "##the",  "##s",    "s",      "'",     "##'"};
  for (char c = 'a'; c <= 'z'; ++c) lines.push_back(std::string("##") + c);
  while (lines.size() < 100) lines.push_back("[unused" + std::to_string(lines.size()) + "]");
  lines.push_back("not-unk");  // line 100
  const std::string stem = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t cut = 8; cut <= stem.size(); cut += 7) {
    lines.push_back(stem.substr(0, cut));
    lines.push_back("##" + stem.substr(0, cut));
  }
  lines.push_back(std::string(120, 'x'));
  lines.push_back("##" + std::string(80, 'x'));
  return lines;
}

struct Vocabulary {
  std::vector<std::string> lines = vocabulary_lines();
  ReferenceWordPiece model{lines};
  quillex::WordPieceTokenizer tokenizer{parsed_lines()};

  quillex::WordPieceVocabulary parsed_lines() const {
    std::string file;
    for (const std::string& line : lines) file += line + "\n";
    return quillex::parse_vocab_txt(file);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Vocabulary vocab;
  const std::string_view text = as_text(data, size);
  const quillex::IdSequence ids = vocab.tokenizer.encode(text);
  FUZZ_CHECK(vocab.tokenizer.count(text) == ids.size());
  if (const auto expected = vocab.model.encode(text, kModelBudget)) FUZZ_CHECK(ids == *expected);
  FUZZ_CHECK(vocab.tokenizer.decode(ids) == vocab.model.decode(ids));

  const Ids some_ids = ids_from_bytes(text);
  FUZZ_CHECK(vocab.tokenizer.decode(some_ids) == vocab.model.decode(some_ids));
  return 0;
}
