// The normalizer of a tokenizer.json pipeline: its steps (NFC, NFD, NFKC,
// NFKD, Lowercase, Strip, Prepend, Replace), applied in order to each stretch
// of text between added tokens, as HuggingFace applies its Sequence.
//   [NFC, Lowercase] "E\u0301TE" => "éte"
//   [Prepend "▁"] "" => "" (nothing to prepend to)
//
// Built once; read-only afterwards, so any number of threads may normalize.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/normalizers/unicode_normalization.h"
#include "pipeline/pipeline_description.h"
#include "pipeline/regex/text_pattern.h"

namespace quillex {

class Normalizer {
 public:
  Normalizer() = default;
  // Throws std::invalid_argument for a Replace regex that cannot be used.
  explicit Normalizer(const std::vector<NormalizerDescription>& steps);

  bool empty() const { return steps_.empty(); }
  // The normalized `text`: `text` itself when no step changes it, else a
  // view of `scratch`, which holds it.
  std::string_view normalize(std::string_view text, std::string& scratch) const;

 private:
  struct Step {
    NormalizerDescription::Kind kind;
    NormalizationForm form = NormalizationForm::kNfc;
    bool left = false, right = false;
    std::string text;
    std::optional<TextPattern> pattern;  // Replace
  };
  // Applies one step; returns false when it leaves `text` as it is,
  // else writes the result to `out`.
  static bool apply(const Step& step, std::string_view text, std::string& out);

  std::vector<Step> steps_;
};

}  // namespace quillex
