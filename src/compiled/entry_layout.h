// The layout of a compiled vocabulary: the tables a tokenizer built from a
// vocabulary file, written as they lie in memory so that a later load maps
// the file and reads them in place, with no parsing.
//
//   offset 0    EntryHeader (128 bytes)
//   offset 128  SectionRecord[section_count]: where each section lies
//   then        the sections, each at a multiple of kSectionAlignment,
//               zero-padded to the next one; the entry ends at one too
//
// Section 0 holds the tables' scalars (sizes, shapes) as uint64 words; every
// other section is one array of one table, in the order the tables write
// them (their save() methods). Numbers are little-endian, as on every
// machine that builds this; the magic, read as bytes, refuses any other.
//
// Nothing in an entry is trusted: the reader (entry_reader.h) checks the
// header, the bounds of every section and the checksum over the whole entry
// before anything else reads it, and each table's load() checks every index
// and offset its read paths follow.
//
// kLayoutVersion names this layout and the meaning of every table's arrays.
// The build adds a fingerprint of the engine's sources (kEngineFingerprint),
// so an entry written by any other build of the engine is refused and
// rebuilt even if someone changes a table and forgets the version.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillex {

inline constexpr char kEntryMagic[8] = {'Q', 'L', 'X', 'T', 'A', 'B', 'L', '\x1a'};
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::size_t kSectionAlignment = 64;

// What an entry holds: the tables built from one kind of file. One file read
// two ways (a tokenizer.json read as a rank file fails differently) has two
// entries.
enum class EntryKind : std::uint32_t {
  kRankFile = 1,  // a BpeModel built from a .tiktoken rank file
  kHfJson = 2,    // a BpeModel built from a tokenizer.json's vocabulary and merges
  kVocabTxt = 3,  // a WordPieceTokenizer built from a vocab.txt
};

// The SHA-256 of the vocabulary file the tables were built from.
using EntryKey = std::array<std::uint8_t, 32>;

struct EntryHeader {
  char magic[8];
  std::uint64_t checksum;  // EntryChecksum of the whole entry, this field read as 0
  std::uint32_t layout_version;
  std::uint32_t kind;        // EntryKind
  std::uint64_t entry_size;  // bytes, the padding at the end included
  std::uint64_t engine_fingerprint;
  std::uint32_t section_count;
  std::uint32_t reserved;  // 0
  EntryKey key;
  std::uint8_t padding[48];  // 0
};
static_assert(sizeof(EntryHeader) == 128, "the header's size is part of the layout");

struct SectionRecord {
  std::uint64_t offset;  // from the start of the entry
  std::uint64_t size;    // bytes, without padding
  std::uint32_t element_size;
  std::uint32_t reserved;  // 0
};
static_assert(sizeof(SectionRecord) == 24, "the record's size is part of the layout");

inline constexpr std::size_t kChecksumOffset = 8;

inline constexpr std::uint64_t round_up_to_section(std::uint64_t bytes) {
  return (bytes + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
}

}  // namespace quillex
