#include <cstring>

#include "bpe/bpe_model.h"

namespace quillex {

// Tokens are joined exactly as stored; ids without a token are skipped. The
// output is sized first, then filled. Most tokens are a few bytes long, and a
// memcpy of a length that changes from one token to the next costs a
// mispredicted branch inside memcpy each time; so a short token is copied as
// a fixed 16 bytes (the symbol arena keeps that much readable slack, and the
// output as much spare room), and the next token overwrites the excess.
std::string BpeModel::decode(const IdSequence& ids) const {
  constexpr std::size_t kWide = SymbolTable::kReadSlack;
  std::size_t size = 0;
  for (const TokenId id : ids) {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol != kNoSymbol) size += symbols.length(symbol);
  }
  std::string text(size + kWide, '\0');
  char* out = text.data();
  for (const TokenId id : ids) {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol == kNoSymbol) continue;
    const std::size_t length = symbols.length(symbol);
    if (length <= kWide) {
      std::memcpy(out, symbols.data(symbol), kWide);
    } else {
      std::memcpy(out, symbols.data(symbol), length);
    }
    out += length;
  }
  text.resize(size);
  return text;
}

}  // namespace quillex
