// quillex._native: the engine's second way in, for the quillex package. It
// carries what quillex_core does not: the publishers' pre-tokenizer patterns
// and special tokens, calls that release the interpreter lock, and batches
// spread over threads. The engine under it is the one quillex_core binds.
#include <pybind11/pybind11.h>

#include "native_module/bindings.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, module, py::multiple_interpreters::not_supported()) {
  module.doc() = "quillex's native encodings: the publishers' patterns and special tokens over the quillex engine";
  quillex::native_bindings::register_piece_splitter(module);
}
