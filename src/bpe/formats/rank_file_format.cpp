/*
 * Reads the two fields of a rank-file line. base64_decode maps each character through a 256-entry
 * table built at compile time and stops at the first value outside it. parse_rank reads a signed
 * decimal by std::stoi's rules and throws its exceptions.
 */
#include "bpe/formats/rank_file_format.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace quillex {
namespace {

constexpr std::uint8_t kNotBase64 = 0xFF;

// Every byte starts as kNotBase64, and only the 64 alphabet characters get their values 0..63, so
// "=" and any other byte end decoding.
constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table) value = kNotBase64;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kBase64Value = make_base64_table();

constexpr bool is_stoi_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char c : text) {
    const std::uint8_t value = kBase64Value[static_cast<unsigned char>(c)];
    if (value == kNotBase64) break;
    bits = (bits << 6) | value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

TokenId parse_rank(std::string_view field) {
  std::size_t pos = 0;
  while (pos < field.size() && is_stoi_space(field[pos])) ++pos;
  bool negative = false;
  if (pos < field.size() && (field[pos] == '+' || field[pos] == '-')) {
    negative = field[pos] == '-';
    ++pos;
  }
  const std::size_t first_digit = pos;
  std::int64_t magnitude = 0;
  bool too_large = false;
  for (; pos < field.size() && field[pos] >= '0' && field[pos] <= '9'; ++pos) {
    if (!too_large) {
      magnitude = magnitude * 10 + (field[pos] - '0');
      // Accumulation stops once magnitude passes 2^31, so a long run of digits cannot overflow,
      // while the loop still reads every digit; 2147483648 itself passes so that "-2147483648"
      // gives INT32_MIN.
      too_large = magnitude > static_cast<std::int64_t>(INT32_MAX) + 1;
    }
  }
  if (pos == first_digit) throw std::invalid_argument("invalid stoi argument");
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (too_large || value > INT32_MAX || value < INT32_MIN) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<TokenId>(value);
}

}  // namespace quillex
