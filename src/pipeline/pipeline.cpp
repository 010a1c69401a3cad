/*
 * Builds a Pipeline's lookup tables from the parsed description, the vocabulary and the merges,
 * then answers decoding and token lookups from them. The constructor fills spellings_,
 * vocabulary_bytes_ and id_by_bytes_, reading the vocabulary before the added tokens. decode,
 * token_bytes and find_token only read those tables.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <stdexcept>

#include "pipeline/model/byte_stand_ins.h"

namespace quillex {

Pipeline::Pipeline(std::string_view description, std::vector<std::pair<std::string, TokenId>> vocab,
                   std::vector<std::pair<std::string, std::string>> merges)
    : steps_(parse_pipeline_steps(description)) {
  // normalizer_ must hold its steps before the added-token loop below, which normalizes token
  // contents through it and passes it to AddedTokens.
  normalizer_ = Normalizer(steps_.normalizers);
  pre_tokenizer_ = PreTokenizer(steps_.pre_tokenizers);
  decoder_ = Decoder(steps_.decoders);
  const bool byte_level = steps_.model.byte_level;

  HfBpeDescription model = steps_.model;
  // parse_pipeline_steps leaves the vocabulary and merges empty, so the copied model options are
  // completed here.
  model.vocab = std::move(vocab);
  model.merges = std::move(merges);
  model_ = HfBpe(model);

  // Reads model.vocab because vocab has been moved from.
  for (const auto& [spelling, id] : model.vocab) {
    std::string bytes = byte_level ? byte_level_bytes(spelling) : spelling;
    vocabulary_bytes_.emplace_back(id, bytes);
    id_by_bytes_.emplace(bytes, id);
    spellings_[id] = Spelling{spelling, std::move(bytes)};
    max_token_value_ = std::max(max_token_value_, id);
  }
  // Pairs compare by id first, so the list ends up in id order.
  std::sort(vocabulary_bytes_.begin(), vocabulary_bytes_.end());

  added_ = AddedTokens(steps_.added_tokens, normalizer_);
  for (const AddedTokenDescription& token : steps_.added_tokens) {
    // emplace keeps an existing key, so when an added token's bytes equal a vocabulary token's,
    // find_token still returns the vocabulary id. The spelling assignment below replaces any
    // vocabulary spelling with the same id.
    id_by_bytes_.emplace(byte_level ? byte_level_bytes(token.content) : token.content, token.id);
    // HuggingFace decodes a token matched after normalization as its
    // normalized text.
    std::string spelling = token.normalized ? normalize(token.content) : token.content;
    std::string bytes = byte_level ? byte_level_bytes(spelling) : spelling;
    spellings_[token.id] = Spelling{std::move(spelling), std::move(bytes)};
    max_token_value_ = std::max(max_token_value_, token.id);
  }
}

bool Pipeline::decode(const IdSequence& ids, std::string& out, TokenId& unknown) const {
  std::vector<const Spelling*> spellings;
  spellings.reserve(ids.size());
  // Every id is resolved before anything is appended, so on an unknown id `out` is left as it was.
  for (const TokenId id : ids) {
    const Spelling* spelling = spelling_of(id);
    if (spelling == nullptr) {
      unknown = id;
      return false;
    }
    spellings.push_back(spelling);
  }
  if (decoder_.is_byte_level_only()) {
    // Each token's bytes are known already.
    for (const Spelling* spelling : spellings) out.append(spelling->bytes);
    return true;
  }
  std::vector<std::string> tokens;
  tokens.reserve(spellings.size());
  for (const Spelling* spelling : spellings) tokens.push_back(spelling->text);
  decoder_.decode(std::move(tokens), out);
  return true;
}

bool Pipeline::token_bytes(TokenId id, std::string_view& bytes) const {
  const Spelling* spelling = spelling_of(id);
  if (spelling == nullptr) return false;
  // The view points into spellings_, which nothing modifies after construction.
  bytes = spelling->bytes;
  return true;
}

bool Pipeline::find_token(std::string_view bytes, TokenId& id) const {
  const auto found = id_by_bytes_.find(std::string(bytes));
  if (found == id_by_bytes_.end()) return false;
  id = found->second;
  return true;
}

}  // namespace quillex
