#include "pipeline/model/byte_stand_ins.h"

#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace {

bool stands_for_itself(unsigned byte) {
  return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

struct StandInTable {
  std::uint32_t of_byte[256];
  StandInTable() {
    std::uint32_t next = 0x100;
    // Bytes that do not stand for themselves take the next code point from U+0100, in byte order,
    // so byte 0 gets U+0100 and the space byte gets U+0120.
    for (unsigned byte = 0; byte < 256; ++byte) of_byte[byte] = stands_for_itself(byte) ? byte : next++;
  }
};

const StandInTable kTable;

}  // namespace

std::uint32_t stand_in_of_byte(unsigned char byte) { return kTable.of_byte[byte]; }

int byte_of_stand_in(std::uint32_t cp) {
  if (cp < 0x100) return stands_for_itself(cp) ? static_cast<int>(cp) : -1;
  if (cp >= 0x100 + 68) return -1;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (kTable.of_byte[byte] == cp) return static_cast<int>(byte);
  }
  return -1;
}

bool bytes_of_stand_ins(std::string_view spelling, std::string& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < spelling.size();) {
    const int byte = byte_of_stand_in(pipeline_unicode::next_code_point(spelling, at));
    if (byte < 0) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace quillex
