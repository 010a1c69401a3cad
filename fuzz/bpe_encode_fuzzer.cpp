// BPE encode, count and decode on fixed small vocabularies:
//  - a rank file holding every single byte and some English merges, so that
//    decode(encode(t)) == t for every text t;
//  - a rank file holding every byte and every short string over "abc", so
//    that runs of those letters are long pieces full of competing merges;
//  - a tokenizer.json without most single bytes and with a merge whose
//    result is no token, so that unknown symbols give id 0;
//  - an unloaded tokenizer, which numbers the whitespace words.
// Each must give the ids of the plain merge loop, count == encode().size(),
// and decode of any id sequence must join exactly the known tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/bpe_tokenizer.h"
#include "fuzz_support.h"
#include "reference_model.h"

using namespace quillex_fuzz;

namespace {

// Pair lookups the plain merge loop may spend on one text.
constexpr std::size_t kModelBudget = 300'000;

struct Vocabulary {
  quillex::BPETokenizer tokenizer;
  ReferenceBpe model;
};

// The tokenizer of a rank file holding the model's tokens.
quillex::BPETokenizer build_from_ranks(const ReferenceBpe& model) {
  quillex::BpeVocabulary vocabulary;
  for (const auto& [token, id] : model.token_to_id) vocabulary.tokens.push_back({token, id});
  vocabulary.merges_follow_ids = true;
  return quillex::BPETokenizer(vocabulary);
}

// Ranks 0-255 are the bytes; the learnt tokens follow in training order, so
// every token's halves rank below it, as in a trained vocabulary. A few
// tokens have several splits ("the" = "th"+"e" = "t"+"he"), and the long one
// makes merges reach across more than 64 bytes.
Vocabulary make_complete_byte_vocabulary() {
  Vocabulary vocab;
  for (int byte = 0; byte < 256; ++byte) vocab.model.add_token(std::string(1, static_cast<char>(byte)), byte);
  const char* const learnt[] = {"th",
                                "he",
                                "the",
                                " t",
                                " the",
                                "in",
                                "ing",
                                " a",
                                "an",
                                " an",
                                "er",
                                "ab",
                                "abab",
                                "ababab",
                                "  ",
                                "    ",
                                "12",
                                "123",
                                "..",
                                "...",
                                "\xC3\xA9",
                                "caf",
                                "caf\xC3\xA9",
                                "''",
                                "'s",
                                "__",
                                "____",
                                "________",
                                "________________",
                                "________________________________",
                                "________________________________________________________________"};
  const std::string longest(128, '_');  // the merge of two 64-byte tokens
  std::int32_t rank = 256;
  for (const char* token : learnt) vocab.model.add_token(token, rank++);
  vocab.model.add_token(longest, rank++);
  vocab.model.derive_merges_from_ranks();

  vocab.tokenizer = build_from_ranks(vocab.model);
  return vocab;
}

// Every string of two to four letters over "abc", ranked in a scrambled
// order: each token has several splits at one rank, and every junction of a
// run of these letters can merge, so such a run stays one long piece in
// which many pairs of equal rank wait while merges go on around them.
Vocabulary make_dense_vocabulary() {
  Vocabulary vocab;
  for (int byte = 0; byte < 256; ++byte) vocab.model.add_token(std::string(1, static_cast<char>(byte)), byte);
  std::vector<std::string> tokens = {""};
  for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = tokens.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char letter : {'a', 'b', 'c'}) tokens.push_back(tokens[i] + letter);
    }
    begin = end;
  }
  std::int32_t rank = 256;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[(i * 37) % tokens.size()];
    if (token.size() >= 2) vocab.model.add_token(token, rank++);
  }
  vocab.model.derive_merges_from_ranks();
  vocab.tokenizer = build_from_ranks(vocab.model);
  return vocab;
}

// The example vocabulary of the merge rules, with a negative id, and "b c",
// a merge whose result has no id. Merges rank by their position, as in a
// tokenizer.json.
Vocabulary make_sparse_vocabulary() {
  Vocabulary vocab;
  const std::pair<const char*, std::int32_t> tokens[] = {{"a", 1}, {"b", 2},  {"ab", 3}, {"abab", 4},
                                                         {" ", 5}, {" a", 6}, {"c", 7},  {"xy", -9}};
  const std::pair<const char*, const char*> merges[] = {{"x", "y"}, {"a", "b"}, {"ab", "ab"}, {"b", "c"}, {"c", "a"}};
  quillex::BpeVocabulary vocabulary;
  for (const auto& [token, id] : tokens) {
    vocab.model.add_token(token, id);
    vocabulary.tokens.push_back({token, id});
  }
  std::int32_t rank = 0;
  for (const auto& [left, right] : merges) {
    vocab.model.merge_ranks[{left, right}] = rank;
    vocabulary.merges.push_back({left, right, rank++});
  }
  vocab.tokenizer = quillex::BPETokenizer(vocabulary);
  return vocab;
}

void check(const Vocabulary& vocab, std::string_view text, const Ids& some_ids) {
  const quillex::IdSequence ids = vocab.tokenizer.encode(text);
  FUZZ_CHECK(vocab.tokenizer.count(text) == ids.size());
  if (const auto expected = vocab.model.encode(text, kModelBudget)) FUZZ_CHECK(ids == *expected);
  FUZZ_CHECK(vocab.tokenizer.decode(some_ids) == vocab.model.decode(some_ids));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Vocabulary complete = make_complete_byte_vocabulary();
  static const Vocabulary dense = make_dense_vocabulary();
  static const Vocabulary sparse = make_sparse_vocabulary();
  static const Vocabulary unloaded{};

  const std::string_view text = as_text(data, size);
  const Ids some_ids = ids_from_bytes(text);
  check(complete, text, some_ids);
  check(dense, text, some_ids);
  check(sparse, text, some_ids);
  check(unloaded, text, some_ids);
  FUZZ_CHECK(complete.tokenizer.decode(complete.tokenizer.encode(text)) == text);
  FUZZ_CHECK(dense.tokenizer.decode(dense.tokenizer.encode(text)) == text);
  return 0;
}
