/*
 * Reads a str's cached UTF-8 form without copying it and keeps a reference to the owner, so the
 * view stays valid. A str that has no UTF-8 form is first repaired into a new str.
 */
#include "native_module/python_text.h"

#include <string>

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

std::string_view utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace

PythonText::PythonText(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error("'" + std::string(Py_TYPE(text.ptr())->tp_name) + "' object is not an instance of 'str'");
  }
  owner_ = py::reinterpret_borrow<py::object>(text);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data != nullptr) {
    view_ = std::string_view(data, static_cast<std::size_t>(size));
    return;
  }
  // Only the UnicodeEncodeError caused by surrogates is repaired; any other failure is raised
  // unchanged.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  const py::object utf16 = owner_.attr("encode")("utf-16", "surrogatepass");
  owner_ = utf16.attr("decode")("utf-16", "replace");
  view_ = utf8_of(owner_.ptr());
}

}  // namespace quillex::native_bindings
