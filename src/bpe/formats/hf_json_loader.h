// The HuggingFace tokenizer.json format, of which only `model.vocab` (token
// to id) and `model.merges` ("left right" strings, ranked by position) are
// read; every other member is ignored.
#pragma once

#include <string>
#include <string_view>

#include "bpe/bpe_vocabulary.h"

namespace quillex {

// The vocabulary of a tokenizer.json's content: the first JSON value in it
// (whatever follows is ignored), its vocabulary walked completely before its
// merges. Throws std::runtime_error("JSON parse error: " + the parser's
// message) when no JSON value can be read, the JSON library's type error 302
// for an id that is no number or boolean and for a merge that is no string,
// and std::runtime_error("tokenizer.json loaded but vocab is empty.") when
// the vocabulary has no entry.
BpeVocabulary parse_hf_json(std::string_view content);

// The same, read from the file at `path`; a file that cannot be opened throws
// std::runtime_error("Cannot open tokenizer.json: " + path).
BpeVocabulary read_hf_json_file(const std::string& path);

}  // namespace quillex
