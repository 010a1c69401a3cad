// CoreEncoding: an Encoding (src/encoding) for Python, with tiktoken's
// methods, arguments and errors; quillex.Encoding subclasses it. The methods
// are encoding_calls.h's; the hottest also get a faster door
// (fast_methods.cpp).
#include <string>

#include "native_module/bindings.h"
#include "native_module/encoding_calls.h"
#include "native_module/fast_methods.h"
#include "native_module/pipeline_calls.h"

namespace py = pybind11;

namespace quillex::native_bindings {

// The default-argument objects below are built once here. pybind11 keeps them with the bound
// functions, so every call that omits an argument shares the same object.
void register_core_encoding(py::module_& module) {
  // An empty frozenset is allowed_special's default. It is immutable, so no call can alter the
  // shared default. reinterpret_steal adopts the new reference that PyFrozenSet_New returns.
  const py::object no_tokens = py::reinterpret_steal<py::object>(PyFrozenSet_New(nullptr));
  // The default for disallowed_special: every special token is refused unless allowed_special
  // names it.
  const py::str all("all");
  // The batch methods' default thread request, held as one int object for all calls.
  const py::int_ eight(8);
  // The default errors handler for decode and decode_batch, given by the name Python's codecs use.
  const py::str replace("replace");
  // The bound type is BoundEncoding, not Encoding. Every method therefore reaches the cached int
  // objects and the prebuilt default policy that BoundEncoding carries.
  py::class_<BoundEncoding> core(module, "CoreEncoding",
                                 "A publisher's encoding: pattern, ranked tokens and special tokens, as tiktoken "
                                 "encodes them");
  // The pattern and special tokens are positional. The source of the ranks is keyword-only:
  // mergeable_ranks, rank_file, tables or pipeline, each None by default. make_encoding decides
  // from the given one.
  core.def(py::init(&make_encoding), py::arg("pat_str"), py::arg("special_tokens"), py::kw_only(),
           py::arg("mergeable_ranks") = py::none(), py::arg("rank_file") = py::none(), py::arg("tables") = py::none(),
           py::arg("pipeline") = py::none())
      .def_property_readonly("pattern_kind", [](const BoundEncoding& e) { return std::string(e.pattern_kind()); })
      .def_property_readonly("max_token_value", &BoundEncoding::max_token_value)
      .def_property_readonly("mergeable_token_count", &BoundEncoding::mergeable_token_count)
      .def("encode_to_bytes", &encode_to_bytes, py::arg("text"), py::kw_only(), py::arg("allowed_special") = no_tokens,
           py::arg("disallowed_special") = all, "The tokens of encode as little-endian uint32 bytes.")
      .def("encode_ordinary_batch", &encode_ordinary_batch, py::arg("text"), py::kw_only(),
           py::arg("num_threads") = eight,
           "Encodes a list of strings into tokens, in parallel, ignoring special tokens.")
      .def("encode_batch", &encode_batch, py::arg("text"), py::kw_only(), py::arg("num_threads") = eight,
           py::arg("allowed_special") = no_tokens, py::arg("disallowed_special") = all,
           "Encodes a list of strings into tokens, in parallel.")
      .def("encode_batch_to_bytes", &encode_batch_to_bytes, py::arg("text"), py::kw_only(),
           py::arg("num_threads") = eight, py::arg("allowed_special") = no_tokens, py::arg("disallowed_special") = all,
           "The tokens of every string, in parallel: (ids as little-endian uint32 bytes, offsets as uint64 bytes).")
      .def("count_batch", &count_batch, py::arg("text"), py::kw_only(), py::arg("num_threads") = eight,
           py::arg("allowed_special") = no_tokens, py::arg("disallowed_special") = all,
           "The token count of each string, in parallel.")
      .def("encode_with_last_piece", &encode_with_last_piece, py::arg("text"), py::arg("allowed_special"),
           "The tokens, and how many of them the last piece of ordinary text gave.")
      .def("encode_single_token", &encode_single_token, py::arg("text_or_bytes"),
           "Encodes text corresponding to a single token to its token value.")
      .def("encode_single_piece", &encode_single_piece, py::arg("text_or_bytes"),
           "Encodes text corresponding to a single piece, without splitting it.")
      .def("encode_bytes", &encode_bytes, py::arg("data"), "Encodes bytes that need not be valid UTF-8.")
      .def("decode_bytes", &decode_bytes, py::arg("tokens"), "Decodes a list of tokens into bytes.")
      .def("decode", &decode, py::arg("tokens"), py::arg("errors") = replace, "Decodes a list of tokens into a string.")
      .def("decode_single_token_bytes", &single_token_bytes, py::arg("token"), "Decodes a token into bytes.")
      .def("decode_tokens_bytes", &decode_tokens_bytes, py::arg("tokens"),
           "Decodes a list of tokens into a list of bytes.")
      .def("decode_batch", &decode_batch, py::arg("batch"), py::kw_only(), py::arg("errors") = replace,
           py::arg("num_threads") = eight, "Decodes a batch (list of lists of tokens) into a list of strings.")
      .def("decode_bytes_batch", &decode_bytes_batch, py::arg("batch"), py::kw_only(), py::arg("num_threads") = eight,
           "Decodes a batch (list of lists of tokens) into a list of bytes.")
      .def("token_byte_values", &sorted_token_bytes, "The bytes of every mergeable token, sorted.")
      .def("special_token_items", &special_token_items, "The special tokens as (text, id) pairs, in the order given.")
      .def("_normalize_str", &normalize_str, py::arg("text"),
           "The normalizer's text, as HuggingFace's normalizer.normalize_str gives it.")
      .def("_pre_tokenize_str", &pre_tokenize_str, py::arg("text"),
           "The pre-tokenizer's words as bytes (byte-level words unmapped).")
      .def("mergeable_rank_items", &mergeable_rank_items, "The mergeable tokens as (bytes, rank) pairs, by rank.");
  // The hottest methods' faster entry points are added to the same class object after its regular
  // methods are bound.
  add_fast_methods(core);
}

}  // namespace quillex::native_bindings
