// Registration of each native class on the module, one file per class.
// Conversions are pybind11's own: str/bytes/bytearray to bytes, sequences of
// ints to id vectors, strict UTF-8 for returned text, standard exceptions to
// their Python counterparts.
#pragma once

#include <pybind11/pybind11.h>

namespace quillex::bindings {

void register_bpe_tokenizer(pybind11::module_& module);

}  // namespace quillex::bindings
