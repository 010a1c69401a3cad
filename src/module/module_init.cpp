// The module's only export, PyInit_quillex_core. pybind11 supplies the
// interpreter version guard (3.12 only), multi-phase initialisation with a
// per-interpreter module cache, and the exception translation, to which the
// module adds one rule for messages that are not UTF-8.
#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "shared_bindings/exception_messages.h"

namespace py = pybind11;

// The module keeps no state: every object it hands out owns its native peer.
PYBIND11_MODULE(quillex_core, module, py::multiple_interpreters::not_supported()) {
  module.doc() = "Quillex C++ engine \u2014 production-grade BPE/WordPiece tokenizer with token compressor";
  quillex::shared_bindings::register_exception_translation();
  quillex::bindings::register_compressor(module);
  quillex::bindings::register_bpe_tokenizer(module);
  quillex::bindings::register_wordpiece_tokenizer(module);
}
