// Error messages that quote outside bytes (a path, or the token a JSON parser
// stopped at) need not be UTF-8. Handed to Python as they are, building the
// message itself fails and the caller sees a UnicodeDecodeError in place of
// the error that happened. Such messages keep their exception's Python type;
// only the undecodable bytes are escaped.
#include <new>
#include <stdexcept>
#include <string>

#include "shared_bindings/exception_messages.h"

namespace py = pybind11;

namespace quillex::shared_bindings {
namespace {

bool is_utf8(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (decoded == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(decoded);
  return true;
}

void set_error_escaping_bytes(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
  if (text == nullptr) return;  // the decoding error is then what the caller sees
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

// The Python type of a standard exception, as pybind11 maps it.
PyObject* python_type_of(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return PyExc_MemoryError;
  if (dynamic_cast<const std::out_of_range*>(&error)) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&error)) return PyExc_OverflowError;
  if (dynamic_cast<const std::domain_error*>(&error) || dynamic_cast<const std::invalid_argument*>(&error) ||
      dynamic_cast<const std::length_error*>(&error) || dynamic_cast<const std::range_error*>(&error)) {
    return PyExc_ValueError;
  }
  return PyExc_RuntimeError;
}

}  // namespace

void register_exception_translation() {
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::exception& error) {
      const std::string message = error.what();
      if (is_utf8(message)) throw;  // pybind11's own translation applies
      set_error_escaping_bytes(python_type_of(error), message);
    }
  });
}

}  // namespace quillex::shared_bindings
