// Which two bytes can ever end up inside one symbol side by side. Every
// symbol a merge makes is an interned symbol, so if no interned symbol holds
// the bytes a, b next to each other, no merge ever joins across a place where
// a is followed by b. A long piece can then be cut there and its parts merged
// on their own with exactly the same result: merges on either side never
// meet, and each side still sees its own candidates in (rank, position)
// order. Punctuation and runs of mixed scripts fall apart into short parts.
#pragma once

#include <bitset>
#include <memory>

#include "bpe/symbol_table.h"

namespace quillex {

class ByteJunctions {
 public:
  // An empty table, under which no two bytes can join.
  ByteJunctions() : joinable_(std::make_unique<std::bitset<256 * 256>>()) {}

  void add_symbols_of(const SymbolTable& symbols) {
    for (SymbolId symbol = 0; symbol < symbols.size(); ++symbol) {
      const std::string_view bytes = symbols.bytes(symbol);
      for (std::size_t i = 1; i < bytes.size(); ++i) joinable_->set(index(bytes[i - 1], bytes[i]));
    }
  }

  bool can_join(char left, char right) const { return joinable_->test(index(left, right)); }

 private:
  static std::size_t index(char left, char right) {
    return static_cast<std::size_t>(static_cast<unsigned char>(left)) << 8 | static_cast<unsigned char>(right);
  }

  std::unique_ptr<std::bitset<256 * 256>> joinable_;  // 8 KiB, kept off the object itself
};

}  // namespace quillex
