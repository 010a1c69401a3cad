/*
 * Builds an open-addressing table from token bytes to ids. Each slot holds a token's first eight
 * bytes, its length and its id, and bytes past the eighth are appended to tails_ and reached
 * through a parallel tail_offsets_ array. add() grows the table through rehash(), which reinserts
 * each entry with place(). place() recomputes the hash from the stored head and tail, so it lands
 * where find() will probe. load() checks the stored arrays before find() uses them.
 */
#include "bpe/tables/whole_tokens.h"

#include <new>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

void WholeTokens::reserve(std::size_t tokens) {
  const SlotCount shape = SlotCount::for_entries(tokens);
  if (shape.size() > slots_.size()) rehash(shape);
}

void WholeTokens::add(std::string_view bytes, TokenId id) {
  if (bytes.empty()) return;  // never a piece
  // Keeps the table at most half full. With 8 entries in 16 slots, holds(9) fails because 900 >
  // 800, so the table grows to for_entries(18), which is 37 slots. slots_ is empty before the
  // first add or reserve.
  if (slots_.empty() || !shape_.holds(size_ + 1)) rehash(SlotCount::for_entries((size_ + 1) * 2));
  const std::size_t length = bytes.size();
  const std::uint64_t head = head_word(bytes.data(), length);
  const std::size_t slot = probe(*this, shape_, hash_bytes(bytes), [&](std::size_t at) {
    const Slot& entry = slots_[at];
    return entry.length == length && entry.head == head && (length <= 8 || tail_equal(at, bytes));
  });
  // A non-empty slot means the same bytes were already added, so only the id changes and no new
  // tail is stored.
  if (slots_[slot].length != 0) {
    slots_[slot].id = id;
    return;
  }
  std::uint32_t tail_offset = 0;
  if (length > 8) {
    // Offsets are 32-bit; a vocabulary of 4 GiB is beyond anything real.
    if (tails_.size() + (length - 8) > UINT32_MAX) throw std::bad_alloc();
    tail_offset = static_cast<std::uint32_t>(tails_.size());
    tails_.append(bytes.data() + 8, length - 8);
  }
  place(Slot{head, static_cast<std::uint32_t>(length), id}, tail_offset);
  ++size_;
  if (length > max_length_) max_length_ = length;
}

void WholeTokens::place(const Slot& entry, std::uint32_t tail_offset) {
  // The hash of a token is that of its head and tail joined again.
  std::string bytes(reinterpret_cast<const char*>(&entry.head), entry.length < 8 ? entry.length : 8);
  if (entry.length > 8) bytes.append(tails_.data() + tail_offset, entry.length - 8);
  // The key is absent here, so the first empty slot is enough and no comparison is made.
  const std::size_t slot = free_slot(*this, shape_, hash_bytes(bytes));
  slots_[slot] = entry;
  tail_offsets_[slot] = tail_offset;
}

void WholeTokens::rehash(SlotCount shape) {
  TableArray<Slot, HugePageAllocator<Slot>> old_slots(shape.size(), Slot{0, 0, 0});
  TableArray<std::uint32_t> old_offsets(shape.size(), 0);
  old_slots.swap(slots_);
  old_offsets.swap(tail_offsets_);
  // shape_ must be set before place() runs, since place() probes the new slots with it. tails_ is
  // left alone, so the old offsets stay valid.
  shape_ = shape;
  for (std::size_t slot = 0; slot < old_slots.size(); ++slot) {
    if (old_slots[slot].length != 0) place(old_slots[slot], old_offsets[slot]);
  }
}

void WholeTokens::save(EntryWriter& out) const {
  out.scalar(shape_.size());
  out.scalar(size_);
  out.scalar(max_length_);
  out.array(slots_);
  out.array(tail_offsets_);
  out.array(tails_);
}

WholeTokens WholeTokens::load(EntryReader& in) {
  WholeTokens table;
  const std::size_t slots = in.count(UINT32_MAX);
  table.size_ = in.count(UINT32_MAX);
  table.max_length_ = in.count(UINT32_MAX);
  table.slots_ = in.array<Slot, HugePageAllocator<Slot>>();
  table.tail_offsets_ = in.array<std::uint32_t>();
  table.tails_ = in.array<char>();
  // A count of 0 still gives one slot, so home() and next() stay defined.
  table.shape_ = SlotCount::of_stored(slots == 0 ? 1 : slots);
  if (table.size_ == 0) return table;  // find() reads no slot
  EntryReader::require(table.slots_.size() == slots && table.tail_offsets_.size() == slots,
                       "the whole-token table and its shape disagree");
  const TableArray<std::uint32_t>& tail_offsets = table.tail_offsets_;
  const std::size_t tail_bytes = table.tails_.size();
  std::size_t taken = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint32_t length = table.slots_.data()[slot].length;
    taken += length != 0;
    if (length > 8) {
      // Tested in this order so that tail_bytes - offset cannot underflow.
      EntryReader::require(tail_offsets[slot] <= tail_bytes && length - 8 <= tail_bytes - tail_offsets[slot],
                           "a whole token's tail lies outside the tail bytes");
    }
  }
  // At least one empty slot must remain, or a probe for a missing key would loop forever.
  EntryReader::require(taken == table.size_ && taken < slots, "a probe of the whole-token table may never end");
  return table;
}

}  // namespace quillex
