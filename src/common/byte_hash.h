// A fast non-cryptographic hash for short byte strings and integer keys,
// used by the engine's open-addressing tables. Vocabulary files are trusted
// input picked by the caller, so no seed or DoS hardening is attempted.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillex {

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

inline std::uint64_t hash_bytes(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (size * 0xff51afd7ed558ccdULL);
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    h = (h ^ mix64(word)) * 0xc4ceb9fe1a85ec53ULL;
    data += 8;
    size -= 8;
  }
  if (size > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, size);
    h = (h ^ mix64(word)) * 0xc4ceb9fe1a85ec53ULL;  // size is mixed in above
  }
  return mix64(h);
}

}  // namespace quillex
