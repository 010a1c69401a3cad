/*
 * Picks a scanner by comparing the pattern byte for byte with the published texts. Only when none
 * matches is the pattern compiled for the regex splitter. kind() names the family of the chosen
 * scanner.
 */
#include "encoding/split/piece_splitter.h"

#include "encoding/split/published_patterns.h"

namespace quillex {

// Only these exact texts select a scanner: tests/test_piece_splitter.py checks
// each against tiktoken given the same text.
PieceSplitter::PieceSplitter(std::string_view pattern) : scanner_(Scanner::kRegex) {
  namespace pp = published_patterns;
  const std::pair<std::string_view, Scanner> known[] = {
      {pp::kR50k, Scanner::kR50k},     {pp::kGpt2, Scanner::kR50k},     {pp::kGpt2Bracketed, Scanner::kR50k},
      {pp::kCl100k, Scanner::kCl100k}, {pp::kLlama3, Scanner::kLlama3}, {pp::kQwen2, Scanner::kQwen2},
      {pp::kO200k, Scanner::kO200k},
  };
  for (const auto& [text, scanner] : known) {
    // Three texts select kR50k; the other scanners have one text each.
    if (pattern == text) scanner_ = scanner;
  }
  // regex_ stays empty for every known pattern, and for_each_piece reads it only under kRegex.
  if (scanner_ == Scanner::kRegex) regex_.emplace(pattern);
}

std::string_view PieceSplitter::kind() const {
  switch (scanner_) {
    case Scanner::kR50k:
      return "r50k";
    case Scanner::kCl100k:
    // These three differ in digit run length and in trailing whitespace, but report one kind.
    case Scanner::kLlama3:
    case Scanner::kQwen2:
      return "cl100k";
    case Scanner::kO200k:
      return "o200k";
    case Scanner::kRegex:
      break;
  }
  return "regex";
}

}  // namespace quillex
