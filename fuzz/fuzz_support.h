// Helpers shared by the fuzz targets.
//
// A broken invariant aborts with a message, so libFuzzer saves the input as a
// crash like any sanitizer report. Loader targets pass their bytes to the
// loaders through one scratch file per process, since the loaders take paths.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillex_fuzz {

[[noreturn]] inline void fail(const char* check, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, check);
  std::abort();
}

// Active in every build type: the fuzz build keeps NDEBUG, so assert() would
// check nothing.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::quillex_fuzz::fail(#condition, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A file that each run rewrites with the current input. It lives in memory
// (/dev/shm) where possible, so the write costs no disk I/O, and is removed
// when the process exits normally.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/quillex-fuzz-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    ::close(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { ::unlink(path_.c_str()); }

  const std::string& write(std::string_view content) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0) {
      std::perror(path_.c_str());
      std::abort();
    }
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace quillex_fuzz
