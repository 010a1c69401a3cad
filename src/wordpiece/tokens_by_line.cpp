#include "wordpiece/tokens_by_line.h"

#include <new>

namespace quillex {

void TokensByLine::reserve(std::size_t lines, std::size_t bytes) {
  ends_.reserve(lines);
  tokens_.reserve(bytes);
}

void TokensByLine::add_line(std::string_view token) {
  // Line ends are 32-bit: a vocabulary of 4 GiB or more is refused as
  // exhausted memory, as it would be on a smaller machine.
  if (token.size() > UINT32_MAX - tokens_.size()) throw std::bad_alloc();
  tokens_.append(token);
  ends_.push_back(static_cast<std::uint32_t>(tokens_.size()));
}

void TokensByLine::shrink_to_fit() {
  tokens_.shrink_to_fit();
  ends_.shrink_to_fit();
}

}  // namespace quillex
