/*
 * Maps a file read-only and shared, and closes the descriptor at once. A missing, non-regular or
 * empty file gives nullptr, so the caller builds the tables instead; other failures throw. The
 * destructor unmaps the file.
 */
#include "compiled/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillex {

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    throw std::system_error(errno, std::generic_category(), "cannot open the compiled vocabulary");
  }
  struct stat info {};
  // An empty file cannot be mapped, since mmap refuses a length of zero.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  // errno is saved before close can change it.
  const int error = errno;
  ::close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) throw std::system_error(error, std::generic_category(), "cannot map the compiled vocabulary");
  // The constructor is private, so the object is made with new here.
  return std::shared_ptr<const MappedFile>(new MappedFile(data, size));
}

MappedFile::~MappedFile() { ::munmap(const_cast<void*>(data_), size_); }

}  // namespace quillex
