// Helpers shared by the fuzz targets.
//
// A broken invariant aborts with a message, so libFuzzer saves the input as a
// crash like any sanitizer report. Loader targets need no files: the loaders
// parse bytes held in memory into a vocabulary value, and the tokenizers
// build from that.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace quillex_fuzz
