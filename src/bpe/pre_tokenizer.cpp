#include "bpe/pre_tokenizer.h"

#include <array>

namespace quillex {
namespace {

constexpr std::array<ByteClass, 256> make_class_table() {
  std::array<ByteClass, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = ByteClass::kOther;
  for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) table[b] = ByteClass::kWhitespace;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = ByteClass::kLetter;
  for (int b = 'a'; b <= 'z'; ++b) table[b] = ByteClass::kLetter;
  for (int b = '0'; b <= '9'; ++b) table[b] = ByteClass::kDigit;
  return table;
}
constexpr std::array<ByteClass, 256> kByteClass = make_class_table();

inline ByteClass class_of(char byte) { return kByteClass[static_cast<unsigned char>(byte)]; }

// Length of the contraction at the start of `rest`, tried in pattern order
// ('s 't 're 've 'm 'll 'd), or 0. `rest` starts with an apostrophe.
std::size_t contraction_length(std::string_view rest) {
  if (rest.size() < 2) return 0;
  switch (rest[1]) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 2;
    case 'r':
    case 'v':
      return rest.size() >= 3 && rest[2] == 'e' ? 3 : 0;
    case 'l':
      return rest.size() >= 3 && rest[2] == 'l' ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::size_t PieceScanner::run_end(std::size_t from, ByteClass cls) const {
  const std::size_t size = text_.size();
  while (from < size && class_of(text_[from]) == cls) ++from;
  return from;
}

bool PieceScanner::next(std::string_view& piece) {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  if (start >= size) return false;

  const char byte = text_[start];
  ByteClass cls = class_of(byte);
  std::size_t end;
  if (byte == '\'' && (end = contraction_length(text_.substr(start))) != 0) {
    end += start;
  } else if (cls != ByteClass::kWhitespace) {
    end = run_end(start + 1, cls);
  } else if (byte == ' ' && start + 1 < size && class_of(text_[start + 1]) != ByteClass::kWhitespace) {
    // A single space leads the run of letters, digits or other bytes after it.
    end = run_end(start + 2, class_of(text_[start + 1]));
  } else {
    // A whitespace run leaves its last byte to the next piece when something
    // other than whitespace follows: "a···b" => ["a", "··", "·b"].
    end = run_end(start + 1, ByteClass::kWhitespace);
    if (end < size && end - start >= 2) --end;
  }
  piece = text_.substr(start, end - start);
  pos_ = end;
  return true;
}

std::vector<std::string_view> pre_tokenize(std::string_view text) {
  std::vector<std::string_view> pieces;
  PieceScanner scanner(text);
  std::string_view piece;
  while (scanner.next(piece)) pieces.push_back(piece);
  return pieces;
}

}  // namespace quillex
