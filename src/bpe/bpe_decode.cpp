#include <cstring>

#include "bpe/bpe_tokenizer.h"

namespace quillex {

// Tokens are joined exactly as stored; ids without a token are skipped. The
// output is sized first and filled with plain copies: appending token by
// token spends more on growth checks than on the bytes.
std::string BPETokenizer::decode(const IdSequence& ids) const {
  std::size_t size = 0;
  for (const TokenId id : ids) {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol != kNoSymbol) size += symbols.length(symbol);
  }
  std::string text(size, '\0');
  char* out = text.data();
  for (const TokenId id : ids) {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol == kNoSymbol) continue;
    const std::string_view token = symbols.bytes(symbol);
    std::memcpy(out, token.data(), token.size());
    out += token.size();
  }
  return text;
}

}  // namespace quillex
