// Cuts a text into chunks that the phrase-table passes can process one at a
// time, with exactly the result that passes over the whole text would give.
//
// A chunk ends just after a byte that occurs in no form of the table (a line
// feed, a full stop, a digit, ...). No match can contain that byte, so no
// match straddles two chunks, guarded spans included, and each replace-all
// pass over the joined text equals the passes over its chunks, joined.
//
// Why chunks at all: compress and decompress make one pass per table entry.
// Over a chunk that stays in the CPU cache the passes cost cache bandwidth;
// over a 100 MB text each pass would stream the whole text through memory
// twice, and the throughput halved from 1 MB to 100 MB. 16 KiB measured best
// of 8 to 256 KiB.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillex {

inline constexpr std::size_t kChunkBytes = 16 * 1024;

// The end of the chunk that starts at `begin` (< text.size()): about
// kChunkBytes on, cut after a byte in no form, or the whole rest of the text
// when no such byte comes.
std::size_t chunk_end(std::string_view text, std::size_t begin);

}  // namespace quillex
