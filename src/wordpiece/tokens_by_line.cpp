#include "wordpiece/tokens_by_line.h"

#include <new>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

void TokensByLine::reserve(std::size_t lines, std::size_t bytes) {
  ends_.reserve(lines);
  tokens_.reserve(bytes);
}

void TokensByLine::add_line(std::string_view token) {
  // Line ends are 32-bit: a vocabulary of 4 GiB or more is refused as
  // exhausted memory, as it would be on a smaller machine.
  if (token.size() > UINT32_MAX - tokens_.size()) throw std::bad_alloc();
  tokens_.append(token.data(), token.size());
  ends_.push_back(static_cast<std::uint32_t>(tokens_.size()));
}

void TokensByLine::shrink_to_fit() {
  tokens_.shrink_to_fit();
  ends_.shrink_to_fit();
}

void TokensByLine::save(EntryWriter& out) const {
  out.array(tokens_);
  out.array(ends_);
}

TokensByLine TokensByLine::load(EntryReader& in) {
  TokensByLine lines;
  lines.tokens_ = in.array<char>();
  lines.ends_ = in.array<std::uint32_t>();
  std::uint32_t begin = 0;
  for (const std::uint32_t end : lines.ends_) {
    EntryReader::require(end >= begin, "a line ends before it starts");
    begin = end;
  }
  EntryReader::require(begin <= lines.tokens_.size(), "a line lies outside the token bytes");
  return lines;
}

}  // namespace quillex
