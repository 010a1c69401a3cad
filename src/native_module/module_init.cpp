// quillex._native: the engine's second way in, for the quillex package. It
// carries what quillex_core does not: the publishers' pre-tokenizer patterns
// and special tokens, calls that release the interpreter lock, and batches
// spread over threads. The engine under it is the one quillex_core binds.
#include <pybind11/pybind11.h>

#include "native_module/bindings.h"
#include "shared_bindings/exception_messages.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, module, py::multiple_interpreters::not_supported()) {
  module.doc() = "quillex's native encodings: the publishers' patterns and special tokens over the quillex engine";
  quillex::shared_bindings::register_exception_translation();
  quillex::native_bindings::register_compiled_errors(module);
  quillex::native_bindings::register_piece_splitter(module);
  quillex::native_bindings::register_bpe_tables(module);
  quillex::native_bindings::register_core_encoding(module);
  quillex::native_bindings::register_fixed_rules(module);
}
