// The tiktoken rank-file format: one "<base64 token> <rank>" line per token,
// the rank also being the token's id. A rank file lists no merges; they
// follow from the ranks (BpeVocabulary::merges_follow_ids).
#pragma once

#include <string>
#include <string_view>

#include "bpe/bpe_vocabulary.h"

namespace quillex {

// The vocabulary of a rank file's content. Lines are split at their last
// space; empty lines and lines without a space are skipped. The rank is read
// before the token is decoded, so a bad rank fails whatever the token holds.
// Throws std::invalid_argument("invalid stoi argument") and
// std::out_of_range("stoi argument out of range") for a bad rank, and
// std::runtime_error("tiktoken file loaded but vocab is empty.") when no line
// holds a token.
BpeVocabulary parse_tiktoken(std::string_view content);

// The same, read from the file at `path`; a file that cannot be opened throws
// std::runtime_error("Cannot open tiktoken file: " + path).
BpeVocabulary read_tiktoken_file(const std::string& path);

}  // namespace quillex
