// The description of a tokenizer.json pipeline that the engine builds a
// Pipeline from: every step and option as plain values, and the vocabulary.
// quillex.hf_pipeline reads the file, refuses what cannot be reproduced
// exactly, and writes the steps as JSON in this shape:
//   {"model": {"byte_level": true, "ignore_merges": false, "byte_fallback": false,
//              "fuse_unk": false, "unk_token": null},
//    "normalizers": [{"type": "NFC"}, ...],
//    "pre_tokenizers": [{"type": "Split", "pattern": {"Regex": "..."},
//                        "behavior": "Isolated", "invert": false}, ...],
//    "decoders": [{"type": "ByteLevel"}] or null (tokens joined by spaces),
//    "added_tokens": [{"content": "<s>", "id": 1, "special": true, "lstrip": false,
//                      "rstrip": false, "single_word": false, "normalized": false}]}
// Sequences are flattened. parse_pipeline_steps() checks the shape and
// throws std::invalid_argument naming what is wrong; whatever it accepts
// builds (hostile descriptions are refused, never undefined).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "pipeline/model/hf_bpe.h"

namespace quillex {

enum class SplitBehavior { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };
enum class PrependScheme { kAlways, kFirst, kNever };

struct PatternDescription {
  bool is_regex = false;
  std::string text;
};

struct NormalizerDescription {
  enum class Kind { kNfc, kNfd, kNfkc, kNfkd, kLowercase, kStrip, kPrepend, kReplace } kind;
  bool left = false, right = false;  // Strip
  std::string text;                  // Prepend's prefix, Replace's content
  PatternDescription pattern;        // Replace
};

struct PreTokenizerDescription {
  enum class Kind { kSplit, kByteLevel, kMetaspace, kDigits, kPunctuation, kWhitespace, kWhitespaceSplit } kind;
  PatternDescription pattern;                         // Split
  SplitBehavior behavior = SplitBehavior::kIsolated;  // Split, Punctuation
  bool invert = false;                                // Split
  bool add_prefix_space = false, use_regex = true;    // ByteLevel
  std::string replacement;                            // Metaspace: one character
  PrependScheme prepend_scheme = PrependScheme::kAlways;
  bool split = true;               // Metaspace
  bool individual_digits = false;  // Digits
};

struct DecoderDescription {
  enum class Kind { kByteLevel, kMetaspace, kByteFallback, kFuse, kStrip, kReplace } kind;
  std::string text;  // Metaspace's replacement, Strip's content (one character), Replace's content
  PrependScheme prepend_scheme = PrependScheme::kAlways;
  std::size_t start = 0, stop = 0;  // Strip
  PatternDescription pattern;       // Replace
};

struct AddedTokenDescription {
  std::string content;
  TokenId id = 0;
  bool special = false, lstrip = false, rstrip = false, single_word = false, normalized = true;
};

struct PipelineSteps {
  HfBpeDescription model;  // its options; the vocabulary and merges come apart
  std::vector<NormalizerDescription> normalizers;
  std::vector<PreTokenizerDescription> pre_tokenizers;
  std::optional<std::vector<DecoderDescription>> decoders;  // nullopt: no decoder
  std::vector<AddedTokenDescription> added_tokens;
};

// Reads the steps of the JSON description; the model's vocabulary and
// merges stay empty.
PipelineSteps parse_pipeline_steps(std::string_view description);

}  // namespace quillex
