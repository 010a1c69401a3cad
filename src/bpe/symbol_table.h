// Interns every byte string the BPE tokenizer can meet as a symbol: the 256
// single bytes, every vocabulary token, both halves of every merge rule and
// their concatenation. The merge loop then works on 32-bit symbol ids and
// never compares or copies bytes.
//
// Invariants: symbol ids are dense from 0; ids 0..255 are the single bytes
// 0x00..0xFF; a byte string has at most one id; the table only grows while a
// loader runs and is read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillex {

using SymbolId = std::uint32_t;
inline constexpr SymbolId kNoSymbol = UINT32_MAX;

class SymbolTable {
 public:
  SymbolTable();

  SymbolId intern(std::string_view bytes);
  SymbolId find(std::string_view bytes) const;  // kNoSymbol when absent

  std::string_view bytes(SymbolId symbol) const {
    return std::string_view(arena_).substr(offsets_[symbol], offsets_[symbol + 1] - offsets_[symbol]);
  }
  std::uint32_t length(SymbolId symbol) const { return offsets_[symbol + 1] - offsets_[symbol]; }
  std::size_t size() const { return offsets_.size() - 1; }
  std::size_t max_length() const { return max_length_; }

  void shrink_to_fit();

 private:
  void grow_slots();

  std::string arena_;                 // all symbol bytes, back to back
  std::vector<std::uint32_t> offsets_;  // symbol i spans offsets_[i]..offsets_[i+1]
  std::vector<std::uint32_t> slots_;    // open addressing: symbol id + 1, 0 when empty
  std::vector<std::uint32_t> slot_tags_;  // high hash bits per slot, to skip most byte compares
  std::size_t max_length_ = 1;
};

}  // namespace quillex
