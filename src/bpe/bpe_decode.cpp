#include "bpe/bpe_tokenizer.h"

namespace quillex {

// Tokens are joined exactly as stored; ids without a token are skipped.
std::string BPETokenizer::decode(const IdSequence& ids) const {
  std::string text;
  text.reserve(ids.size() * 4);  // a guess; appends grow it as needed
  for (const TokenId id : ids) {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol != kNoSymbol) text.append(symbols.bytes(symbol));
  }
  return text;
}

}  // namespace quillex
