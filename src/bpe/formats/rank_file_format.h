// The two field readers of the tiktoken rank-file format ("<base64> <rank>"
// per line), kept apart from the loader so tests and fuzzers can reach them.
#pragma once

#include <string>
#include <string_view>

#include "common/types.h"

namespace quillex {

// Standard-alphabet base64, read leniently: decoding stops at the first byte
// outside the alphabet ("=" included), and leftover bits are dropped.
//   "IQ==" => "!"   "IQ" => "!"   "QUJDR" => "ABC"   "I-Q==" => ""
std::string base64_decode(std::string_view text);

// A decimal rank by the rules of std::stoi: leading whitespace, an optional
// sign, then digits up to the first non-digit ("12abc" => 12).
// Throws std::invalid_argument("invalid stoi argument") without digits and
// std::out_of_range("stoi argument out of range") outside 32 bits.
TokenId parse_rank(std::string_view field);

}  // namespace quillex
