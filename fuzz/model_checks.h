// The checks the loader targets end with, against the plain model of the
// same vocabulary: decoding ids made from the input gives the model's bytes,
// encoding a text gives the model's ids (when the model can afford the text),
// and count is the length of encode.
#pragma once

#include <cstddef>
#include <string_view>

#include "fuzz_support.h"
#include "reference_model.h"

namespace quillex_fuzz {

template <class Tokenizer, class Model>
void check_decode_like_model(const Tokenizer& tokenizer, const Model& model, std::string_view id_bytes) {
  const Ids ids = ids_from_bytes(id_bytes);
  FUZZ_CHECK(tokenizer.decode(ids) == model.decode(ids));
}

template <class Tokenizer, class Model>
void check_encode_like_model(const Tokenizer& tokenizer, const Model& model, std::string_view text,
                             std::size_t model_budget) {
  const auto ids = tokenizer.encode(text);
  FUZZ_CHECK(tokenizer.count(text) == ids.size());
  if (const auto expected = model.encode(text, model_budget)) FUZZ_CHECK(ids == *expected);
}

}  // namespace quillex_fuzz
