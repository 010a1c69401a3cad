/*
 * Interns byte strings as dense 32-bit ids, storing their bytes back to back in an arena located
 * by offsets. Each index slot holds the string's first eight bytes, its length and its id plus
 * one. A table built in memory interns the 256 single bytes first. A loaded table gets only the
 * arena and offsets. It has no index, so it serves bytes(), length() and data() but not lookups by
 * bytes.
 */
#include "bpe/tables/symbol_table.h"

#include <new>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

// Interning bytes 0..255 into the empty table in order gives each byte the id equal to its value.
SymbolTable::SymbolTable() : offsets_(1, 0), shape_(SlotCount::for_entries(512)), slots_(shape_.size(), Slot{0, 0, 0}) {
  for (SymbolId byte = 0; byte < kByteSymbols; ++byte) {
    const char c = static_cast<char>(byte);
    intern(std::string_view(&c, 1));
  }
}

SymbolId SymbolTable::intern(std::string_view bytes) {
  const SymbolId existing = find(bytes);
  if (existing != kNoSymbol) return existing;
  // The check runs before the append, so the rehash reads only symbols already in the arena.
  if (!shape_.holds(size() + 1)) rehash(SlotCount::for_entries((size() + 1) * 2));
  // Offsets are 32-bit; a vocabulary of 4 GiB is beyond anything real.
  if (arena_.size() + bytes.size() > UINT32_MAX - 1) throw std::bad_alloc();

  const auto symbol = static_cast<SymbolId>(size());
  arena_.append(bytes.data(), bytes.size());
  offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
  slots_[free_slot(*this, shape_, hash_bytes(bytes))] =
      Slot{head_word(bytes.data(), bytes.size()), static_cast<std::uint32_t>(bytes.size()), symbol + 1};
  if (bytes.size() > max_length_) max_length_ = bytes.size();
  return symbol;
}

void SymbolTable::rehash(SlotCount shape) {
  // The new empty slots are swapped in first; the previous ones, now in old, are then placed by
  // their hashes.
  std::vector<Slot, HugePageAllocator<Slot>> old(shape.size(), Slot{0, 0, 0});
  old.swap(slots_);
  shape_ = shape;
  for (const Slot& entry : old) {
    if (entry.symbol_plus_one != 0) {
      slots_[free_slot(*this, shape_, hash_bytes(bytes(entry.symbol_plus_one - 1)))] = entry;
    }
  }
}

void SymbolTable::reserve(std::size_t symbols) {
  offsets_.reserve(symbols + 257);
  const SlotCount shape = SlotCount::for_entries(symbols + kByteSymbols);
  if (shape.size() > slots_.size()) rehash(shape);
}

// Swapping with an empty vector releases the memory, which clear() would keep.
void SymbolTable::drop_index() { decltype(slots_)().swap(slots_); }

void SymbolTable::shrink_to_fit() {
  // kReadSlack zero bytes after the last symbol let data() be read that far for every symbol.
  arena_.append(kReadSlack, '\0');  // past every offset: no symbol's bytes
  arena_.shrink_to_fit();
  offsets_.shrink_to_fit();
}

void SymbolTable::save(EntryWriter& out) const {
  out.scalar(max_length_);
  out.array(arena_);
  out.array(offsets_);
}

SymbolTable SymbolTable::load(EntryReader& in) {
  // The Loaded constructor skips interning the single bytes and builds no index.
  SymbolTable table{Loaded{}};
  table.max_length_ = in.count(UINT32_MAX);
  table.arena_ = in.array<char>();
  table.offsets_ = in.array<std::uint32_t>();
  const TableArray<std::uint32_t>& offsets = table.offsets_;
  EntryReader::require(offsets.size() > kByteSymbols && offsets[0] == 0, "the symbols lack the single bytes");
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    EntryReader::require(offsets[i] >= offsets[i - 1], "a symbol ends before it starts");
  }
  // The last offset must leave kReadSlack bytes of the arena after it: an arena of 100 bytes
  // allows a last offset of at most 84.
  EntryReader::require(table.arena_.size() >= kReadSlack && offsets.back() <= table.arena_.size() - kReadSlack,
                       "a symbol lies outside the byte arena");
  return table;
}

}  // namespace quillex
