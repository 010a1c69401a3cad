#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "wordpiece/wordpiece_tokenizer.h"

namespace quillex {

// vocab.txt: one token per line, its id the line number counted from 0. Lines
// are read in text mode (a CR before an LF goes with the LF); nothing else is
// trimmed, so spaces, a lone CR and a byte-order mark belong to the token. A
// blank line holds no token but keeps its number; a token seen again takes
// the later line's id in token_to_id, while each line keeps its own entry in
// id_to_token.
//   "cat\n\ndog\ncat" => token_to_id {cat: 3, dog: 2},
//                        id_to_token {0: cat, 2: dog, 3: cat}
void WordPieceTokenizer::load_vocab(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open vocab.txt: " + path);

  // Not reserved by the line count: a file of line ends alone would ask for
  // room for tokens it does not have.
  std::vector<std::pair<std::string_view, TokenId>> tokens;  // views into content
  id_to_token.reserve(static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n')) + 1,
                      content->size());
  TokenId line = 0;
  bool line_numbers_left = true;
  for_each_text_line(*content, [&](std::string_view token) {
    // Ids are signed 32-bit line numbers; a file with more lines cannot be
    // numbered, and is refused like any input too large to hold.
    if (!line_numbers_left) throw std::bad_alloc();
    if (!token.empty()) tokens.emplace_back(token, line);
    id_to_token.add_line(token);
    if (line == INT32_MAX) {
      line_numbers_left = false;
    } else {
      ++line;
    }
  });
  if (tokens.empty()) throw std::runtime_error("vocab.txt is empty: " + path);

  id_to_token.shrink_to_fit();
  token_to_id = PieceTrie(tokens, continuation_prefix);
}

}  // namespace quillex
