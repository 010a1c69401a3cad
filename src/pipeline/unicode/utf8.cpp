/*
 * Checks text for well-formed UTF-8. Each lead byte fixes the sequence length and the range
 * allowed for the second byte, which rules out overlong forms (E0 needs A0 or more, F0 needs 90 or
 * more), surrogates (ED needs 9F or less) and anything past U+10FFFF (F4 needs 8F or less).
 */
#include "pipeline/unicode/utf8.h"

namespace quillex::pipeline_unicode {

bool is_valid_utf8(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const unsigned char lead = data[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are refused as leads: they could only encode overlong two-byte forms.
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
      return false;
    }
    // The length check runs first, so no byte past the end is read.
    if (size - at < length || data[at + 1] < low || data[at + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((data[at + k] & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

}  // namespace quillex::pipeline_unicode
