// Registration of each native class of quillex._native, one file per class.
#pragma once

#include <pybind11/pybind11.h>

namespace quillex::native_bindings {

void register_piece_splitter(pybind11::module_& module);
void register_core_encoding(pybind11::module_& module);
void register_bpe_tables(pybind11::module_& module);
void register_fixed_rules(pybind11::module_& module);
void register_compiled_errors(pybind11::module_& module);

}  // namespace quillex::native_bindings
