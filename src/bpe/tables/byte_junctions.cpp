/*
 * Writes and reads the byte-junction bit table in compiled form. load rejects any array that is
 * not the 1024 words of a 256 by 256 bit table.
 */
#include "bpe/tables/byte_junctions.h"

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

void ByteJunctions::save(EntryWriter& out) const { out.array(joinable_); }

ByteJunctions ByteJunctions::load(EntryReader& in) {
  ByteJunctions table;
  table.joinable_ = in.array<std::uint64_t>();
  EntryReader::require(table.joinable_.size() == kWords, "the byte junctions have the wrong size");
  return table;
}

}  // namespace quillex
