// TokensByLine: `id_to_token` of the WordPiece tokenizer. A token's id is its
// line number, so the map is a dense table over the lines of the file: the
// token bytes back to back, and where each line's token ends.
//   lines "cat", "", "dog" => find(0) "cat", find(1) "", find(2) "dog"
//
// Invariants: filled line by line while loading, read-only afterwards. A blank
// line holds an empty token, which stands for "no token": tokens are never
// empty, so the empty view answers both a blank line and an id past the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/table_array.h"
#include "common/types.h"

namespace quillex {

class EntryReader;
class EntryWriter;

class TokensByLine {
 public:
  void reserve(std::size_t lines, std::size_t bytes);
  // The next line's token; an empty one for a blank line.
  void add_line(std::string_view token);
  void shrink_to_fit();

  // The token on line `id`, or an empty view when there is none.
  std::string_view find(TokenId id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= ends_.size()) return {};
    const std::size_t line = static_cast<std::size_t>(id);
    const std::size_t begin = line == 0 ? 0 : ends_[line - 1];
    return std::string_view(tokens_.data() + begin, ends_[line] - begin);
  }

  // The compiled form (src/compiled); load() checks that every line lies
  // inside the token bytes.
  void save(EntryWriter& out) const;
  static TokensByLine load(EntryReader& in);

 private:
  TableArray<char> tokens_;         // every line's token, back to back
  TableArray<std::uint32_t> ends_;  // line i spans ends_[i-1]..ends_[i]
};

}  // namespace quillex
