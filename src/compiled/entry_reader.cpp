/*
 * Checks a compiled entry in the constructor in a fixed order: first the header against this
 * build's magic, layout version, engine fingerprint, the expected kind and key, and the true size,
 * then every section record's alignment, order and bounds. It then starts the checksum over every
 * byte on a thread of its own while the tables take scalars and arrays in sequence through
 * scalar(), count() and next_section(). finish() joins that thread, compares the result with the
 * stored checksum and requires that every section and scalar was taken. The destructor also joins,
 * so the thread never outlives the reader.
 */
#include "compiled/entry_reader.h"

#include <cstring>
#include <system_error>

#include "compiled/engine_fingerprint.h"
#include "compiled/entry_checksum.h"

namespace quillex {

void EntryReader::refuse(const std::string& what) { throw CompiledEntryError("compiled vocabulary refused: " + what); }

EntryReader::EntryReader(const void* entry, std::size_t size, EntryKind kind, const EntryKey& key)
    : entry_(static_cast<const unsigned char*>(entry)) {
  // Checked first, because the records and the table views are read in place as typed data.
  require(reinterpret_cast<std::uintptr_t>(entry) % kSectionAlignment == 0, "the entry is not aligned in memory");
  require(size >= sizeof(EntryHeader), "shorter than its header");
  EntryHeader header;
  std::memcpy(&header, entry_, sizeof header);
  require(std::memcmp(header.magic, kEntryMagic, sizeof header.magic) == 0, "not a compiled vocabulary");
  require(header.layout_version == kLayoutVersion, "another layout version");
  require(header.engine_fingerprint == kEngineFingerprint, "written by another build of the engine");
  require(header.kind == static_cast<std::uint32_t>(kind), "tables of another kind of tokenizer");
  require(header.key == key, "built from another file");
  require(header.entry_size == size, "its size is not the size it was written with");
  require(size % kSectionAlignment == 0, "its size is not a whole number of blocks");

  require(header.reserved == 0, "a reserved field is set");
  // The check above guarantees size >= 128, so this cannot underflow: a 192-byte entry has room
  // for (192 - 128) / 24 = 2 records, and a 128-byte one for none, which the count's lower bound
  // then refuses.
  const std::size_t most_sections = (size - sizeof(EntryHeader)) / sizeof(SectionRecord);
  require(header.section_count >= 1 && header.section_count <= most_sections, "a bad section count");
  section_count_ = header.section_count;
  records_ = reinterpret_cast<const SectionRecord*>(entry_ + sizeof(EntryHeader));
  // The first section may start only after the records, rounded up to a block: two records end at
  // 128 + 48 = 176, so free_from is 192.
  std::uint64_t free_from = round_up_to_section(sizeof(EntryHeader) + section_count_ * sizeof(SectionRecord));
  for (std::size_t i = 0; i < section_count_; ++i) {
    const SectionRecord& record = records_[i];
    require(record.offset % kSectionAlignment == 0, "a section is not aligned");
    // Testing offset <= size here keeps the subtraction below from wrapping; free_from only grows,
    // so sections must appear in increasing order.
    require(record.offset >= free_from && record.offset <= size, "a section overlaps another or lies outside");
    require(record.size <= size - record.offset, "a section runs past the end");
    require(record.element_size != 0 && record.size % record.element_size == 0, "a section holds part of an element");
    require(record.reserved == 0, "a reserved field is set");
    // A zero-size section takes no room, so the next one may start at the same offset.
    free_from = record.offset + round_up_to_section(record.size);
  }
  // Section 0 always exists, since section_count is at least 1.
  require(records_[0].element_size == sizeof(std::uint64_t), "the scalars are not words");
  scalars_ = entry_ + records_[0].offset;
  scalar_count_ = records_[0].size / sizeof(std::uint64_t);

  // Every byte, the header with its checksum field read as 0.
  const auto compute = [this, size] {
    EntryChecksum checksum;
    unsigned char first_block[kSectionAlignment];
    std::memcpy(first_block, entry_, sizeof first_block);
    std::memset(first_block + kChecksumOffset, 0, 8);
    checksum.add(first_block, sizeof first_block);
    checksum.add(entry_ + sizeof first_block, size - sizeof first_block);
    checksum_ = checksum.value();
  };
  expected_checksum_ = header.checksum;
  try {
    checksum_thread_ = std::thread(compute);
  } catch (const std::system_error&) {
    compute();  // no thread to be had: this one does it
  }
}

EntryReader::~EntryReader() {
  if (checksum_thread_.joinable()) checksum_thread_.join();
}

// After the first join the thread is no longer joinable, so later calls return the stored value at
// once.
std::uint64_t EntryReader::wait_for_checksum() {
  if (checksum_thread_.joinable()) checksum_thread_.join();
  return checksum_;
}

std::uint64_t EntryReader::scalar() {
  require(next_scalar_ < scalar_count_, "fewer scalars than the tables hold");
  std::uint64_t value;
  std::memcpy(&value, scalars_ + 8 * next_scalar_++, sizeof value);
  return value;
}

// The value is bounded before the cast, so the size_t never holds a count larger than `limit`.
std::size_t EntryReader::count(std::uint64_t limit) {
  const std::uint64_t value = scalar();
  require(value <= limit, "a size out of range");
  return static_cast<std::size_t>(value);
}

EntryReader::Section EntryReader::next_section(std::size_t element_size) {
  // next_section_ starts at 1, so the tables never receive section 0, which holds the scalars.
  require(next_section_ < section_count_, "fewer sections than the tables hold");
  const SectionRecord& record = records_[next_section_++];
  require(record.element_size == element_size, "a section of elements of another size");
  return {entry_ + record.offset, record.size};
}

void EntryReader::finish() {
  // The checksum is compared before the counts, so a damaged entry is refused as damaged even when
  // its counts are also off.
  require(wait_for_checksum() == expected_checksum_, "damaged: the checksum differs");
  require(next_section_ == section_count_ && next_scalar_ == scalar_count_,
          "more sections or scalars than the tables hold");
}

}  // namespace quillex
