// The hottest methods of CoreEncoding through a faster door.
//
// A call through pybind11's dispatcher costs about 180 ns before any work
// (matching overloads, converting each argument through a caster), as much as
// encoding a short text. Counting or encoding many short texts one call at a
// time is common, so encode_ordinary, count_ordinary, encode and count are
// also plain vectorcall methods of the class, which read their arguments
// directly and call the same functions (encoding_calls.h): same results,
// same errors, a fraction of the overhead.
#pragma once

#include <pybind11/pybind11.h>

#include "native_module/bound_encoding.h"

namespace quillex::native_bindings {

// Puts the fast methods on the class, in place of any of the same name.
void add_fast_methods(pybind11::class_<BoundEncoding>& core);

}  // namespace quillex::native_bindings
