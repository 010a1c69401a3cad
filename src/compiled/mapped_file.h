// MappedFile: a file mapped read-only into memory, shared with every other
// process that maps it (the page cache holds one copy). Compiled entries are
// read this way, so a vocabulary loaded by many processes costs its memory
// once.
//
// The mapping asks the kernel to fill the page tables at once
// (MAP_POPULATE): the reader's checksum touches every page anyway, and
// populating them in one call costs less than a fault per page.
//
// A file that changes while mapped (someone rewrites it in place rather than
// renaming a new one over it) could change under the reader; entries are only
// ever replaced by rename, which leaves a mapped file as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quillex {

class MappedFile {
 public:
  // The file at `path`, or nullptr when there is none (or it is no regular
  // file, or empty). Throws std::system_error when it exists but cannot be
  // read or mapped.
  static std::shared_ptr<const MappedFile> open(const std::string& path);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const void* data, std::size_t size) : data_(data), size_(size) {}

  const void* data_;
  std::size_t size_;
};

}  // namespace quillex
