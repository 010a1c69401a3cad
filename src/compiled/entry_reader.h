// EntryReader: a compiled entry (entry_layout.h) checked, then handed to the
// tables' load() methods in the order their save() methods wrote it.
//
// The constructor refuses, with CompiledEntryError, anything but an entry of
// this layout, this engine build, the expected kind and key, of its full
// size: it checks the header, and that every section lies inside the entry in
// order and aligned. Then the tables take their arrays as views into the
// entry (no copy) and check their own contents with require(), which refuses
// the entry the same way; and finish() refuses it unless the checksum over
// every byte matches, so a damaged entry is never handed out. The checksum is
// computed on a thread of its own meanwhile: the tables' checks hold whatever
// the bytes are (a fuzz target checks that), so they need not wait for it.
//
// Every refusal is the same kind of error because every one means the same
// thing to the caller: build the tables from the source file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/table_array.h"
#include "compiled/entry_layout.h"

namespace quillex {

class CompiledEntryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EntryReader {
 public:
  // `entry` must be aligned to kSectionAlignment (a mapped file is) and stay
  // alive as long as any table read from it.
  EntryReader(const void* entry, std::size_t size, EntryKind kind, const EntryKey& key);
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader();

  // The next scalar; a count must be at most `limit`.
  std::uint64_t scalar();
  std::size_t count(std::uint64_t limit);

  // The next array, as a view into the entry.
  template <class T, class Allocator = std::allocator<T>>
  TableArray<T, Allocator> array() {
    const Section section = next_section(sizeof(T));
    return TableArray<T, Allocator>::view(reinterpret_cast<const T*>(section.data), section.size / sizeof(T));
  }

  // Refuses the entry unless `holds`; `what` names the broken rule.
  static void require(bool holds, const char* what) {
    if (!holds) refuse(what);
  }
  [[noreturn]] static void refuse(const std::string& what);

  // Refuses an entry with sections or scalars left over, or whose checksum
  // differs.
  void finish();

 private:
  struct Section {
    const unsigned char* data;
    std::uint64_t size;
  };
  Section next_section(std::size_t element_size);
  std::uint64_t wait_for_checksum();

  const unsigned char* entry_;
  const SectionRecord* records_ = nullptr;
  std::size_t section_count_ = 0;
  std::size_t next_section_ = 1;  // section 0 holds the scalars
  const unsigned char* scalars_ = nullptr;
  std::size_t scalar_count_ = 0;
  std::size_t next_scalar_ = 0;
  std::uint64_t expected_checksum_ = 0;
  std::uint64_t checksum_ = 0;  // computed by checksum_thread_, or here when no thread could start
  std::thread checksum_thread_;
};

}  // namespace quillex
