/*
 * Exposes Compressor to Python with a default constructor, compress and decompress. Each call's
 * self goes through the checked instance caster that bindings.h brings in.
 */
#include "compressor/compressor.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace quillex::bindings {

void register_compressor(py::module_& module) {
  py::class_<Compressor>(module, "Compressor")
      .def(py::init<>())
      .def("compress", &Compressor::compress, "Compress text to reduce token count (abbreviation + whitespace pass)")
      .def("decompress", &Compressor::decompress, "Re-expand abbreviations for human readability");
}

}  // namespace quillex::bindings
