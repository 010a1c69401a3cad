// Well-formed UTF-8, as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short. Text from Python is always
// well-formed; bytes from callers, files and decoded ids need not be, and the
// regex engine's JIT must not be given anything else (it does not check, and
// would read a cut-off character past the end).
#pragma once

#include <cstddef>
#include <string_view>

namespace quillex {

// The length of the longest prefix of `bytes` that is well-formed UTF-8.
inline std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t at = 0;
  while (at < size) {
    const unsigned char lead = data[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return at;
    }
    if (size - at < length || data[at + 1] < low || data[at + 1] > high) return at;
    for (std::size_t k = 2; k < length; ++k) {
      if ((data[at + k] & 0xC0) != 0x80) return at;
    }
    at += length;
  }
  return at;
}

inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

}  // namespace quillex
