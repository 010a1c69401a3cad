// Registration of each native class on the module, one file per class.
// Conversions are pybind11's own (str/bytes/bytearray to bytes, sequences of
// ints to id vectors, strict UTF-8 for returned text, standard exceptions to
// their Python counterparts), with two casters of the module's own: a fast
// path for id lists (id_sequence_caster.h) and the check of every method's
// `self` (instance_caster.h).
#pragma once

#include <pybind11/pybind11.h>

#include "module/instance_caster.h"

namespace quillex::bindings {

void register_compressor(pybind11::module_& module);
void register_bpe_tokenizer(pybind11::module_& module);
void register_wordpiece_tokenizer(pybind11::module_& module);

}  // namespace quillex::bindings
