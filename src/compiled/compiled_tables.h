// Reading and writing a tokenizer's tables as a compiled entry: the two calls
// the cache of the quillex package makes (quillex_core never does). `Tables`
// is a class with save(EntryWriter&) and a static load(EntryReader&,
// std::shared_ptr<const void> entry): BpeModel, WordPieceTokenizer.
//   BpeModel model(vocabulary);
//   write_compiled(model, path, EntryKind::kRankFile, key);
//   ... later, in any process:
//   std::optional<BpeModel> same = open_compiled<BpeModel>(path, EntryKind::kRankFile, key);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "compiled/entry_layout.h"
#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"
#include "compiled/mapped_file.h"

namespace quillex {

// The tables compiled at `path`, mapped read-only: nullopt when no entry is
// there; CompiledEntryError when one is there but is refused (damaged, of
// another layout, build, kind or key); std::system_error when it cannot be
// read.
template <class Tables>
std::optional<Tables> open_compiled(const std::string& path, EntryKind kind, const EntryKey& key) {
  std::shared_ptr<const MappedFile> entry = MappedFile::open(path);
  if (!entry) return std::nullopt;
  // The reader is declared after the mapping, so it is gone (its checksum
  // thread joined) before the mapping is, even when load() throws.
  EntryReader reader(entry->data(), entry->size(), kind, key);
  return Tables::load(reader, entry);
}

// Writes the tables to `path` whole (see EntryWriter::write).
template <class Tables>
void write_compiled(const Tables& tables, const std::string& path, EntryKind kind, const EntryKey& key) {
  EntryWriter writer;
  tables.save(writer);
  writer.write(path, kind, key);
}

}  // namespace quillex
