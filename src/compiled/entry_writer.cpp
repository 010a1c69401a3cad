/*
 * Turns the scalars and arrays collected in order into one entry. It lays out the sections with
 * the same alignment rule the reader checks, and emit() walks them twice. The first pass feeds the
 * checksum each section zero-padded to a block, exactly as it will lie on disk. The second pass
 * emits the header, with the checksum filled in, and then the sections with their padding. The
 * bytes are collected into a string, or written to a temporary file that rename installs.
 */
#include "compiled/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "compiled/engine_fingerprint.h"
#include "compiled/entry_checksum.h"

namespace quillex {
namespace {

// Padding is always shorter than one block, so one block of zeros covers every case.
constexpr char kZeros[kSectionAlignment] = {};

EntryHeader make_header(EntryKind kind, const EntryKey& key, std::size_t sections, std::uint64_t entry_size) {
  // Value-initialising zeroes the checksum, the reserved field and the padding, as the reader
  // requires.
  EntryHeader header{};
  std::memcpy(header.magic, kEntryMagic, sizeof header.magic);
  header.layout_version = kLayoutVersion;
  header.kind = static_cast<std::uint32_t>(kind);
  header.entry_size = entry_size;
  header.engine_fingerprint = kEngineFingerprint;
  header.section_count = static_cast<std::uint32_t>(sections);
  header.key = key;
  return header;
}

// Reads errno when it throws, so it must be called directly after the failing call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Writes every byte, retrying short writes and interruptions.
void write_all(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    // write may take fewer bytes than asked; the loop advances by what it took.
    const ssize_t wrote = ::write(fd, at, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the compiled vocabulary");
    }
    at += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::vector<SectionRecord> EntryWriter::layout() const {
  std::vector<SectionRecord> records;
  // The records include one for the scalars besides one per array: with 3 arrays that is 128 + 4 *
  // 24 = 224, rounded to 256.
  std::uint64_t at = round_up_to_section(sizeof(EntryHeader) + (arrays_.size() + 1) * sizeof(SectionRecord));
  const auto add = [&](std::uint64_t size, std::uint32_t element_size) {
    records.push_back({at, size, element_size, 0});
    at += round_up_to_section(size);
  };
  add(scalars_.size() * sizeof(std::uint64_t), sizeof(std::uint64_t));
  for (const Array& array : arrays_) add(array.size, array.element_size);
  return records;
}

template <class OnBytes>
void EntryWriter::emit(EntryKind kind, const EntryKey& key, OnBytes&& on_bytes) const {
  const std::vector<SectionRecord> records = layout();
  const SectionRecord& last = records.back();
  // The scalar record is always added, so records is never empty.
  const std::uint64_t entry_size = last.offset + round_up_to_section(last.size);
  EntryHeader header = make_header(kind, key, records.size(), entry_size);

  // The checksum reads the entry as written, with its own field 0.
  EntryChecksum checksum;
  // Header and records, zero-padded up to the first section: a whole number of blocks, as add()
  // requires.
  std::string head(records.front().offset, '\0');
  std::memcpy(head.data(), &header, sizeof header);
  std::memcpy(head.data() + sizeof header, records.data(), records.size() * sizeof(SectionRecord));
  checksum.add(head.data(), head.size());
  const auto for_each_section = [&](auto&& on_section) {
    on_section(scalars_.data(), records[0].size);
    for (std::size_t i = 0; i < arrays_.size(); ++i) on_section(arrays_[i].data, arrays_[i].size);
  };
  for_each_section([&](const void* data, std::uint64_t size) {
    if (size == 0) return;  // an empty array may have no storage at all
    // Example: a 100-byte section gives whole = 64; its last 36 bytes go into a zeroed block,
    // which matches the padding written later.
    const std::uint64_t whole = size / kSectionAlignment * kSectionAlignment;
    checksum.add(data, whole);
    if (size > whole) {
      char tail[kSectionAlignment] = {};
      std::memcpy(tail, static_cast<const char*>(data) + whole, size - whole);
      checksum.add(tail, sizeof tail);
    }
  });
  header.checksum = checksum.value();
  // The header is copied again with the checksum filled in, before anything is emitted.
  std::memcpy(head.data(), &header, sizeof header);

  on_bytes(head.data(), head.size());
  for_each_section([&](const void* data, std::uint64_t size) {
    if (size == 0) return;
    on_bytes(data, size);
    // Pads each section to its block boundary, so every next section starts at the offset its
    // record gives.
    on_bytes(kZeros, round_up_to_section(size) - size);
  });
}

std::string EntryWriter::bytes(EntryKind kind, const EntryKey& key) const {
  std::string out;
  emit(kind, key, [&](const void* data, std::size_t size) { out.append(static_cast<const char*>(data), size); });
  return out;
}

void EntryWriter::write(const std::string& path, EntryKind kind, const EntryKey& key) const {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file lies in the target's folder so that rename stays on one filesystem:
  // "cache/a.bin" gives "cache/.a.bin.XXXXXX", "a.bin" gives "./.a.bin.XXXXXX"; mkstemp replaces
  // the Xs in place.
  std::string temporary = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail("cannot create the compiled vocabulary");
  bool open = true;
  try {
    emit(kind, key, [&](const void* data, std::size_t size) { write_all(fd, data, size); });
    // mkstemp makes the file private; entries hold nothing secret, and other
    // processes of the user map them.
    if (::fchmod(fd, 0644) != 0) fail("cannot make the compiled vocabulary readable");
    // Cleared before close, so a close that fails is not tried again by the handler.
    open = false;
    if (::close(fd) != 0) fail("cannot write the compiled vocabulary");
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot install the compiled vocabulary");
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace quillex
