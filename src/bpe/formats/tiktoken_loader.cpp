#include "bpe/formats/tiktoken_loader.h"

#include <stdexcept>

#include "bpe/formats/rank_file_format.h"
#include "common/file_bytes.h"

namespace quillex {

BpeVocabulary parse_tiktoken(std::string_view content) {
  BpeVocabulary vocabulary;
  vocabulary.merges_follow_ids = true;
  // Real rank files spend 16 to 20 bytes a line. Reserving by the line count
  // instead would let a file of line ends alone ask for room it never uses.
  vocabulary.tokens.reserve(content.size() / 16);
  for_each_text_line(content, [&](std::string_view line) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return;
    const TokenId rank = parse_rank(line.substr(space + 1));
    vocabulary.tokens.push_back({base64_decode(line.substr(0, space)), rank});
  });
  if (vocabulary.tokens.empty()) throw std::runtime_error("tiktoken file loaded but vocab is empty.");
  return vocabulary;
}

BpeVocabulary read_tiktoken_file(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open tiktoken file: " + path);
  return parse_tiktoken(*content);
}

}  // namespace quillex
