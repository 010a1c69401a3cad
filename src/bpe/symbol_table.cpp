#include "bpe/symbol_table.h"

#include <new>

#include "common/byte_hash.h"

namespace quillex {

SymbolTable::SymbolTable() : offsets_{0}, slots_(1024, 0), slot_tags_(1024, 0) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    intern(std::string_view(&c, 1));
  }
}

SymbolId SymbolTable::find(std::string_view bytes) const {
  const std::uint64_t hash = hash_bytes(bytes);
  const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == 0) return kNoSymbol;
    if (slot_tags_[slot] == tag && this->bytes(entry - 1) == bytes) return entry - 1;
  }
}

SymbolId SymbolTable::intern(std::string_view bytes) {
  if ((size() + 1) * 2 > slots_.size()) grow_slots();
  const std::uint64_t hash = hash_bytes(bytes);
  const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == 0) break;
    if (slot_tags_[slot] == tag && this->bytes(entry - 1) == bytes) return entry - 1;
  }
  if (arena_.size() + bytes.size() > UINT32_MAX - 1) throw std::bad_alloc();  // offsets are 32-bit
  const auto symbol = static_cast<SymbolId>(size());
  arena_.append(bytes.data(), bytes.size());
  offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
  slots_[slot] = symbol + 1;
  slot_tags_[slot] = tag;
  if (bytes.size() > max_length_) max_length_ = bytes.size();
  return symbol;
}

void SymbolTable::grow_slots() {
  std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
  std::vector<std::uint32_t> tags(slots.size(), 0);
  const std::size_t mask = slots.size() - 1;
  for (SymbolId symbol = 0; symbol < size(); ++symbol) {
    const std::uint64_t hash = hash_bytes(bytes(symbol));
    std::size_t slot = hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = symbol + 1;
    tags[slot] = static_cast<std::uint32_t>(hash >> 32);
  }
  slots_.swap(slots);
  slot_tags_.swap(tags);
}

void SymbolTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  offsets_.shrink_to_fit();
}

}  // namespace quillex
