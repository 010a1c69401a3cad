// EntryWriter: collects a built tokenizer's tables, in the order its save()
// methods hand them over, and writes them as one compiled entry (the layout
// is in entry_layout.h). Arrays are not copied: the writer keeps pointers to
// the tables' own elements, which must stay alive and unchanged until the
// entry is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/table_array.h"
#include "compiled/entry_layout.h"

namespace quillex {

class EntryWriter {
 public:
  void scalar(std::uint64_t value) { scalars_.push_back(value); }
  template <class T, class Allocator>
  void array(const TableArray<T, Allocator>& elements) {
    arrays_.push_back({elements.data(), elements.size() * sizeof(T), sizeof(T)});
  }

  // The whole entry, for tests and fuzz seeds.
  std::string bytes(EntryKind kind, const EntryKey& key) const;

  // Writes the entry to `path` so that no reader ever sees part of one: into
  // a new file of a temporary name in the same folder, then renamed over
  // `path`. Several processes writing the same entry at once are safe; each
  // rename installs a complete entry. Throws std::system_error when the
  // folder cannot be written (read-only, full, missing); no temporary file is
  // left behind then.
  void write(const std::string& path, EntryKind kind, const EntryKey& key) const;

 private:
  struct Array {
    const void* data;
    std::uint64_t size;
    std::uint32_t element_size;
  };

  // Calls on_bytes(const void*, std::size_t) for the entry's bytes in order,
  // the header last-but-not-least: first with its checksum still 0.
  template <class OnBytes>
  void emit(EntryKind kind, const EntryKey& key, OnBytes&& on_bytes) const;
  std::vector<SectionRecord> layout() const;

  std::vector<std::uint64_t> scalars_;
  std::vector<Array> arrays_;
};

}  // namespace quillex
