#include "wordpiece/vocab_txt_loader.h"

#include <cstdint>
#include <new>
#include <stdexcept>

#include "common/file_bytes.h"

namespace quillex {

WordPieceVocabulary parse_vocab_txt(std::string_view content) {
  WordPieceVocabulary vocabulary;
  for_each_text_line(content, [&](std::string_view line) {
    // Ids are signed 32-bit line numbers; a file with more lines cannot be
    // numbered, and is refused like any input too large to hold.
    if (vocabulary.line_count > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    if (!line.empty()) vocabulary.tokens.emplace_back(line, static_cast<TokenId>(vocabulary.line_count));
    ++vocabulary.line_count;
  });
  return vocabulary;
}

WordPieceVocabulary read_vocab_txt(const std::string& path) {
  const auto content = read_file_bytes(path);
  if (!content) throw std::runtime_error("Cannot open vocab.txt: " + path);
  WordPieceVocabulary vocabulary = parse_vocab_txt(*content);
  if (vocabulary.tokens.empty()) throw std::runtime_error("vocab.txt is empty: " + path);
  return vocabulary;
}

}  // namespace quillex
