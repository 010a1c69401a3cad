// GPT-2's printable stand-ins for bytes, which byte-level tokenizer.json
// files spell their tokens with: printable Latin-1 bytes stand for
// themselves, the other 68 (controls, space, 0x7F-0xA0, 0xAD) take U+0100 up,
// in byte order. " world" => "Ġworld", "\n" => "Ċ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillex {

// The stand-in of `byte`.
std::uint32_t stand_in_of_byte(unsigned char byte);
// The byte that `cp` stands for, or -1 when it stands for none.
int byte_of_stand_in(std::uint32_t cp);
// The bytes a spelling stands for, or false when some character of it is
// no stand-in.
bool bytes_of_stand_ins(std::string_view spelling, std::string& bytes);

}  // namespace quillex
