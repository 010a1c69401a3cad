// quillex._native.PieceSplitter: the pre-tokenizer of the publishers'
// patterns, open to Python for tests and inspection.
#include <pybind11/stl.h>

#include <string_view>

#include "encoding/split/piece_splitter.h"
#include "native_module/bindings.h"

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

// Appends each piece as the splitter reports it, so no intermediate container of views is kept.
py::list split(const PieceSplitter& splitter, std::string_view text) {
  py::list pieces;
  splitter.for_each_piece(text, [&](std::string_view piece) {
    // Each piece is decoded as strict UTF-8. A piece that is not valid UTF-8 raises
    // UnicodeDecodeError through error_already_set.
    PyObject* item = PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), nullptr);
    if (!item) throw py::error_already_set();
    // PyList_Append takes its own reference, so ours is released on both the success and the
    // failure path.
    if (PyList_Append(pieces.ptr(), item) != 0) {
      Py_DECREF(item);
      throw py::error_already_set();
    }
    Py_DECREF(item);
  });
  return pieces;
}

}  // namespace

// The constructor raises ValueError for a pattern that does not compile. kind reports which
// scanner was chosen for it.
void register_piece_splitter(py::module_& module) {
  py::class_<PieceSplitter>(module, "PieceSplitter",
                            "The pieces of a pre-tokenizer pattern (Rust regex syntax), cut as tiktoken cuts them")
      .def(py::init<std::string_view>(), py::arg("pattern"),
           "Raises ValueError with the offset when the pattern does not compile")
      .def("split", &split, py::arg("text"), "The pieces of text, in order")
      .def_property_readonly(
          "kind", [](const PieceSplitter& splitter) { return std::string(splitter.kind()); },
          "The scanner that cuts: 'r50k', 'cl100k', 'o200k', or 'regex' for the general engine");
}

}  // namespace quillex::native_bindings
