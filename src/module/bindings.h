// Registration of each native class on the module, one file per class.
// Conversions are pybind11's own (str/bytes/bytearray to bytes, sequences of
// ints to id vectors, strict UTF-8 for returned text, standard exceptions to
// their Python counterparts), with two casters of the module's own: a fast
// path for id lists (id_sequence_caster.h) and the check of every method's
// `self` (instance_caster.h).
#pragma once

#include <pybind11/pybind11.h>

#include "module/instance_caster.h"

// Python 3.13 no longer exports this function, which pybind11's inline code
// calls. As a weak reference in every binding file it no longer stops a 3.13
// interpreter from loading the file, so the version guard, which runs first,
// can refuse it with its own message instead of an "undefined symbol" error.
#pragma weak _PyThreadState_UncheckedGet

namespace quillex::bindings {

void register_compressor(pybind11::module_& module);
void register_bpe_tokenizer(pybind11::module_& module);
void register_wordpiece_tokenizer(pybind11::module_& module);

}  // namespace quillex::bindings
