// The decoder of a tokenizer.json pipeline: its steps (ByteLevel, Metaspace,
// ByteFallback, Fuse, Strip, Replace), applied in order to the list of token
// spellings, as HuggingFace's decode applies its Sequence, then joined.
// Without a decoder HuggingFace joins the spellings with spaces.
//   [ByteLevel]                 "Hello" "Ġworld"        => "Hello world"
//   [Replace("▁", " "), ByteFallback, Fuse, Strip(" ", 1, 0)]
//                               "▁Hi" "<0xE4>" "<0xB8>" "<0xAD>" => "Hi中"
//
// ByteLevel turns stand-ins back into bytes; when it is the last step those
// bytes are the result as they are (decode_bytes), else they are read as
// UTF-8 with U+FFFD for what is not, as HuggingFace does before going on.
//
// Built once; read-only afterwards, so any number of threads may decode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline_description.h"
#include "pipeline/regex/text_pattern.h"

namespace quillex {

class Decoder {
 public:
  Decoder() = default;
  // `steps`: nullopt for no decoder. Throws std::invalid_argument for a
  // Replace regex that cannot be used.
  explicit Decoder(const std::optional<std::vector<DecoderDescription>>& steps);

  // Whether the decoder is ByteLevel alone: each token's bytes can then be
  // worked out once and joined.
  bool is_byte_level_only() const {
    return has_decoder_ && steps_.size() == 1 && steps_[0].parsed.kind == DecoderDescription::Kind::kByteLevel;
  }

  // The bytes of the decoded `tokens` (their spellings), appended to `out`.
  void decode(std::vector<std::string> tokens, std::string& out) const;

 private:
  struct Step {
    DecoderDescription parsed;
    std::optional<TextPattern> pattern;  // Replace
  };
  std::vector<Step> steps_;
  bool has_decoder_ = false;
};

// The bytes that a byte-level spelling stands for: each character's byte
// when every character is a stand-in, else the spelling's own UTF-8.
std::string byte_level_bytes(std::string_view spelling);

}  // namespace quillex
