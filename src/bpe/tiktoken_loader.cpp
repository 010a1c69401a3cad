#include <algorithm>
#include <stdexcept>

#include "bpe/bpe_tokenizer.h"
#include "bpe/rank_file_format.h"
#include "common/file_bytes.h"

namespace quillex {

// Lines are "<base64 token> <rank>", split at the last space. Empty lines and
// lines without a space are skipped; the rank is parsed before the token is
// decoded, so a bad rank fails the load whatever the token field holds.
void BPETokenizer::load_tiktoken(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open tiktoken file: " + path);
  symbols.reserve(static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n')) + 1);

  for_each_text_line(*content, [&](std::string_view line) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return;
    const TokenId rank = parse_rank(line.substr(space + 1));
    add_token(base64_decode(line.substr(0, space)), rank);
  });
  if (token_to_id.empty()) throw std::runtime_error("tiktoken file loaded but vocab is empty.");

  derive_merges_from_ranks();
  finish_loading();
}

}  // namespace quillex
