// The pre-tokenizer of a tokenizer.json pipeline: its steps (Split,
// ByteLevel, Metaspace, Digits, Punctuation, Whitespace, WhitespaceSplit),
// each cutting every piece the step before it made, as HuggingFace applies
// its Sequence; the last pieces are the words the model encodes.
//   [Split(Llama 3's pattern, Isolated), ByteLevel(no regex)]
//       "Hello world!" => Hello | " world" | !
//   [Metaspace("▁", always)] "Hey friend" => ▁Hey | ▁friend
//
// A ByteLevel step comes last (the reader refuses others after it): the
// model of such a pipeline works on the text's bytes (hf_bpe.h), so its
// mapping of bytes to stand-ins has nothing left to do here.
//
// Built once; read-only afterwards, so any number of threads may use it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/split/piece_splitter.h"
#include "pipeline/function_ref.h"
#include "pipeline/pipeline_description.h"
#include "pipeline/regex/text_pattern.h"

namespace quillex {

class PreTokenizer {
 public:
  PreTokenizer() = default;
  // Throws std::invalid_argument for a Split regex that cannot be used.
  explicit PreTokenizer(const std::vector<PreTokenizerDescription>& steps);

  // Calls on_word(std::string_view) for each word of `text`, in order.
  // `at_text_start`: whether `text` starts where the whole input does (for
  // Metaspace's prepend_scheme "first").
  template <class OnWord>
  void for_each_word(std::string_view text, bool at_text_start, OnWord&& on_word) const {
    if (text.empty()) return;
    if (direct_) {
      direct_->for_each_piece(text, on_word);
      return;
    }
    FunctionRef<void(std::string_view)> callback(on_word);
    run(0, text, at_text_start, callback);
  }

 private:
  struct Step {
    PreTokenizerDescription parsed;
    std::optional<TextPattern> pattern;  // Split, ByteLevel with its regex
  };
  void run(std::size_t step, std::string_view piece, bool at_text_start,
           FunctionRef<void(std::string_view)> on_word) const;

  std::vector<Step> steps_;
  // When the steps amount to one published pattern's scanner (GPT-2's
  // ByteLevel, or a Split on Llama 3's pattern before a plain ByteLevel),
  // the words are its pieces, read straight from it.
  std::optional<PieceSplitter> direct_;
};

}  // namespace quillex
