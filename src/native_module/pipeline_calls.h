// CoreEncoding over a tokenizer.json's own pipeline (src/pipeline): how it is
// made from what quillex.hf_pipeline reads, and the steps tests check one by
// one against HuggingFace's.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "native_module/bound_encoding.h"

namespace quillex::native_bindings {

// `pipeline` is (description, vocab, merges): the description's JSON
// (pipeline_description.h), [(spelling, id)] and [(left, right)] in rank order.
std::unique_ptr<BoundEncoding> make_pipeline_encoding(pybind11::handle pipeline);

// The normalizer's text, as HuggingFace's normalizer.normalize_str gives it.
pybind11::str normalize_str(const BoundEncoding& encoding, pybind11::handle text);
// The pre-tokenizer's words as bytes (byte-level words unmapped).
pybind11::list pre_tokenize_str(const BoundEncoding& encoding, pybind11::handle text);

}  // namespace quillex::native_bindings
