/*
 * Gives four CoreEncoding methods (encode_ordinary, count_ordinary, encode and count) a direct
 * CPython entry point that skips pybind11's dispatcher. add_fast_methods wraps each entry of
 * kFastMethods in a method descriptor and sets it on the class, replacing any method of the same
 * name. A call first recovers the BoundEncoding held by the instance and then reads `text`, plus
 * allowed_special and disallowed_special where the method takes them, straight from the vectorcall
 * arrays. It fills in the defaults and calls the functions of encoding_calls.h. Any C++ exception
 * is turned into a Python error by pybind11's registered translators.
 */
#include "native_module/fast_methods.h"

#include <pybind11/detail/exception_translation.h>

#include <string>

#include "native_module/encoding_calls.h"

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

// The encoding of `self`, which the method descriptor has already checked is
// a CoreEncoding (or a subclass); nullptr, with TypeError set, when its
// __init__ never completed.
const BoundEncoding* encoding_of(PyObject* self) {
  // The holder is read as pybind11's simple layout, where the value pointer sits in
  // simple_value_holder[0]. An instance without that layout is reported as uninitialised, as is
  // one whose holder was never constructed.
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  if (!instance->simple_layout || !instance->simple_holder_constructed) {
    PyErr_Format(PyExc_TypeError, "%s object is not initialised: its __init__ did not complete",
                 Py_TYPE(self)->tp_name);
    return nullptr;
  }
  return static_cast<const BoundEncoding*>(instance->simple_value_holder[0]);
}

// The arguments of a method taking `text` and, when `keywords` is set, the
// keyword-only allowed_special and disallowed_special.
struct TextArguments {
  PyObject* text = nullptr;
  PyObject* allowed = nullptr;
  PyObject* disallowed = nullptr;
};

// Follows the vectorcall convention: the positional arguments come first, and then one value for
// each name in `names`, in the same order. Example: encode("hi", allowed_special=s) arrives with
// count 1, names ("allowed_special",) and args[1] == s. A slot that is already filled means the
// argument was given twice, for example text passed both by position and by keyword. The
// references stored in `out` are borrowed from the caller.
bool parse(const char* method, bool keywords, PyObject* const* args, Py_ssize_t count, PyObject* names,
           TextArguments& out) {
  if (count > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", method, count);
    return false;
  }
  if (count == 1) out.text = args[0];
  // A call with no keyword arguments passes `names` as nullptr rather than as an empty tuple.
  const Py_ssize_t named = names == nullptr ? 0 : PyTuple_GET_SIZE(names);
  for (Py_ssize_t i = 0; i < named; ++i) {
    PyObject* name = PyTuple_GET_ITEM(names, i);
    PyObject* value = args[count + i];
    PyObject** slot = nullptr;
    if (PyUnicode_CompareWithASCIIString(name, "text") == 0) {
      slot = &out.text;
    } else if (keywords && PyUnicode_CompareWithASCIIString(name, "allowed_special") == 0) {
      slot = &out.allowed;
    } else if (keywords && PyUnicode_CompareWithASCIIString(name, "disallowed_special") == 0) {
      slot = &out.disallowed;
    }
    if (slot == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", method, name);
      return false;
    }
    if (*slot != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", method, name);
      return false;
    }
    *slot = value;
  }
  if (out.text == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument 'text'", method);
    return false;
  }
  return true;
}

// The defaults of allowed_special (an empty frozenset) and disallowed_special.
PyObject* no_tokens() {
  // Function-local statics are created on the first call and are never released. The caller
  // receives a borrowed reference, and the static keeps the object alive.
  static PyObject* const empty = PyFrozenSet_New(nullptr);  // immutable, made once
  return empty;
}
PyObject* all_tokens() {
  static PyObject* const all = PyUnicode_InternFromString("all");
  return all;
}

// Returns a new reference, or nullptr with a Python error set. The encoding is checked before the
// arguments are parsed, so on an uninitialised object the "not initialised" TypeError wins over
// any argument error.
template <class Call>
PyObject* call_with_text(const char* method, bool keywords, PyObject* self, PyObject* const* args, size_t nargsf,
                         PyObject* names, Call&& call) {
  const BoundEncoding* encoding = encoding_of(self);
  TextArguments arguments;
  if (encoding == nullptr || !parse(method, keywords, args, PyVectorcall_NARGS(nargsf), names, arguments)) {
    return nullptr;
  }
  try {
    // release() moves ownership of the result out of the py::object, so the reference is not
    // dropped when the temporary is destroyed.
    return call(*encoding, arguments).release().ptr();
  } catch (...) {
    // A C++ exception must not cross into the interpreter. This call sets the matching Python
    // error through every translator pybind11 has registered, including the module's own.
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

PyObject* fast_encode_ordinary(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* names) {
  return call_with_text("encode_ordinary", false, self, args, nargsf, names,
                        [](const BoundEncoding& e, const TextArguments& a) { return encode_ordinary(e, a.text); });
}

PyObject* fast_count_ordinary(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* names) {
  return call_with_text(
      "count_ordinary", false, self, args, nargsf, names,
      [](const BoundEncoding& e, const TextArguments& a) { return py::int_(count_ordinary(e, a.text)); });
}

PyObject* fast_encode(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* names) {
  return call_with_text("encode", true, self, args, nargsf, names, [](const BoundEncoding& e, const TextArguments& a) {
    // A missing keyword gets the same default the docstring shows: an empty frozenset for
    // allowed_special and "all" for disallowed_special.
    return encode(e, a.text, a.allowed ? a.allowed : no_tokens(), a.disallowed ? a.disallowed : all_tokens());
  });
}

PyObject* fast_count(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* names) {
  return call_with_text("count", true, self, args, nargsf, names, [](const BoundEncoding& e, const TextArguments& a) {
    return py::int_(count(e, a.text, a.allowed ? a.allowed : no_tokens(), a.disallowed ? a.disallowed : all_tokens()));
  });
}

// METH_FASTCALL functions receive a plain Py_ssize_t count. Cast to size_t, that count carries no
// PY_VECTORCALL_ARGUMENTS_OFFSET flag, so PyVectorcall_NARGS inside the method returns it
// unchanged.
template <PyObject* (*Method)(PyObject*, PyObject* const*, size_t, PyObject*)>
PyObject* as_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* names) {
  return Method(self, args, static_cast<size_t>(nargs), names);
}

// The docstrings start with the signature, which inspect.signature reads.
PyMethodDef kFastMethods[] = {
    {"encode_ordinary", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(as_fastcall<fast_encode_ordinary>)),
     METH_FASTCALL | METH_KEYWORDS,
     "encode_ordinary($self, /, text)\n--\n\nEncodes a string into tokens, ignoring special tokens."},
    {"count_ordinary", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(as_fastcall<fast_count_ordinary>)),
     METH_FASTCALL | METH_KEYWORDS,
     "count_ordinary($self, /, text)\n--\n\nThe number of tokens encode_ordinary gives, without building the list."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(as_fastcall<fast_encode>)),
     METH_FASTCALL | METH_KEYWORDS,
     "encode($self, /, text, *, allowed_special=frozenset(), disallowed_special='all')\n--\n\n"
     "Encodes a string into tokens."},
    {"count", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(as_fastcall<fast_count>)),
     METH_FASTCALL | METH_KEYWORDS,
     "count($self, /, text, *, allowed_special=frozenset(), disallowed_special='all')\n--\n\n"
     "The number of tokens encode gives, without building the list."},
};

}  // namespace

// PyDescr_NewMethod binds each entry to this type. The descriptor therefore rejects a `self` of
// any other type before the C function runs, which is what encoding_of relies on. kFastMethods has
// static storage, so the PyMethodDef entries the descriptors point to outlive them.
void add_fast_methods(py::class_<BoundEncoding>& core) {
  auto* type = reinterpret_cast<PyTypeObject*>(core.ptr());
  for (PyMethodDef& method : kFastMethods) {
    // PyDescr_NewMethod returns a new reference, which is stolen here. A nullptr means a Python
    // error is already set, and error_already_set carries that error out.
    const py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &method));
    if (!descriptor) throw py::error_already_set();
    core.attr(method.ml_name) = descriptor;
  }
}

}  // namespace quillex::native_bindings
