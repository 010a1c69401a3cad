// The translation of engine errors into Python exceptions that both modules
// install: pybind11's own, except that a message which is not UTF-8 (it may
// quote a path or the bytes a parser stopped at) keeps its exception's type
// with the undecodable bytes escaped, instead of failing as a
// UnicodeDecodeError.
#pragma once

#include <pybind11/pybind11.h>

namespace quillex::shared_bindings {

void register_exception_translation();

}  // namespace quillex::shared_bindings
