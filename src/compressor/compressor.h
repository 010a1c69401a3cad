// Compressor: shortens English prose before it is tokenized, so that it costs
// fewer tokens, and expands the short forms again for human readers.
//
//   compress:   "We need this as soon as possible in order to make sure that
//                the library works"  =>  "We need this ASAP to ensure the lib works"
//   decompress: the reverse, for every short form found between two spaces.
//
// compress frames the text with a space on each side, collapses whitespace
// runs, applies `abbreviations` in table order and trims whitespace from both
// ends. decompress applies `expansions` in the same order to the text as it
// is: nothing is framed or trimmed, so a short form at either end stays.
// Neither operation is the inverse of the other.
//
// Everything is byte for byte: exact, case-sensitive matches of ASCII forms,
// and only ASCII whitespace is touched, so valid UTF-8 stays valid and any
// byte string, NUL bytes included, is accepted. Both operations run in time
// linear in the text, one pass per table entry.
//
// Invariants: both lists hold every phrase-table entry in table order;
// `expansions` is `abbreviations` with each pair swapped, not reversed. The
// object never changes after construction, so one instance may serve any
// number of readers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillex {

class Compressor {
 public:
  Compressor();

  std::string compress(std::string_view text) const;
  std::string decompress(std::string_view text) const;

 private:
  using PhraseList = std::vector<std::pair<std::string, std::string>>;

  PhraseList abbreviations;  // (long form, short form)
  PhraseList expansions;     // (short form, long form)
};

}  // namespace quillex
