/*
 * Converts the Python side of the compiled-vocabulary calls: a key must be a bytes object of
 * exactly the digest's size and is copied into a fixed array, and a std::system_error is raised as
 * the OSError subclass that Python's OSError constructor picks for its errno.
 */
#include "native_module/compiled_entries.h"

#include <cstring>

namespace py = pybind11;

namespace quillex::native_bindings {

void register_compiled_errors(py::module_& module) {
  py::register_local_exception<CompiledEntryError>(module, "CompiledEntryError", PyExc_ValueError);
}

EntryKey entry_key(py::handle key) {
  EntryKey digest{};
  // A bytearray, a hex str or a digest of another length is refused with the same ValueError.
  if (!PyBytes_Check(key.ptr()) || PyBytes_GET_SIZE(key.ptr()) != static_cast<Py_ssize_t>(digest.size())) {
    throw py::value_error("a compiled vocabulary's key is the 32 bytes of its source file's SHA-256");
  }
  std::memcpy(digest.data(), PyBytes_AS_STRING(key.ptr()), digest.size());
  return digest;
}

void raise_os_error(const std::system_error& error, const std::string& path) {
  // OSError(errno, strerror, filename) becomes the subclass of the errno.
  const py::object os_error =
      py::reinterpret_borrow<py::object>(PyExc_OSError)(error.code().value(), error.code().message(), path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(os_error.ptr())), os_error.ptr());
  throw py::error_already_set();
}

}  // namespace quillex::native_bindings
