/*
 * Interns byte strings as dense 32-bit ids, with their bytes stored back to back in one arena and
 * located through offsets. A linearly probed slot array maps the bytes back to an id.
 */
#include "bpe/symbol_table.h"

#include <new>

namespace quillex {

// The table starts empty, so interning bytes 0..255 in order gives each byte the id equal to its
// value.
SymbolTable::SymbolTable() : offsets_{0}, slots_(1024, Slot{0, 0, 0}) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    intern(std::string_view(&c, 1));
  }
}

SymbolId SymbolTable::intern(std::string_view bytes) {
  const SymbolId existing = find(bytes);
  if (existing != kNoSymbol) return existing;
  // Rehashing before the new entry keeps the slots at most half full, and doubling keeps their
  // count a power of two for the mask.
  if ((size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
  // Offsets are 32-bit; a vocabulary of 4 GiB is beyond anything real.
  if (arena_.size() + bytes.size() > UINT32_MAX - 1) throw std::bad_alloc();

  const auto symbol = static_cast<SymbolId>(size());
  arena_.append(bytes.data(), bytes.size());
  offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash_bytes(bytes) & mask;
  while (slots_[slot].symbol_plus_one != 0) slot = (slot + 1) & mask;
  slots_[slot] = Slot{head_of(bytes), static_cast<std::uint32_t>(bytes.size()), symbol + 1};
  if (bytes.size() > max_length_) max_length_ = bytes.size();
  return symbol;
}

void SymbolTable::rehash(std::size_t slot_count) {
  std::vector<Slot, HugePageAllocator<Slot>> slots(slot_count, Slot{0, 0, 0});
  const std::size_t mask = slot_count - 1;
  for (const Slot& entry : slots_) {
    if (entry.symbol_plus_one == 0) continue;
    // Rebuilding reads each symbol's bytes from the arena, so every symbol must already be
    // appended before the rehash.
    std::size_t slot = hash_bytes(bytes(entry.symbol_plus_one - 1)) & mask;
    while (slots[slot].symbol_plus_one != 0) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }
  slots_.swap(slots);
}

void SymbolTable::reserve(std::size_t symbols) {
  // The 257 extra offsets are for the 256 byte symbols and the leading 0.
  offsets_.reserve(symbols + 257);
  std::size_t slot_count = slots_.size();
  while ((symbols + 256) * 2 > slot_count) slot_count *= 2;
  if (slot_count > slots_.size()) rehash(slot_count);
}

void SymbolTable::shrink_to_fit() {
  arena_.shrink_to_fit();
  offsets_.shrink_to_fit();
}

}  // namespace quillex
