// IdObjects: the int objects of one encoding's ids, made once each and then
// shared by every list the encoding returns.
//
// A list of n ids holds n references to int objects, and making an int (an
// allocation, and a free when the last list holding it goes) costs more than
// finding the token it names. An encoding's ids are few and fixed (at most
// max_token_value + 1), so each is made the first time a list needs it and
// kept, bounded by the vocabulary's size: a list then costs a load and an
// increment per id. Ints are immutable, so sharing them is invisible to the
// caller: the list is a plain list of int.
//
// Only touched with the interpreter lock held (lists are built with it), so
// threads share one table safely.
#pragma once

#include <Python.h>

#include <vector>

#include "common/types.h"

namespace quillex::native_bindings {

class IdObjects {
 public:
  explicit IdObjects(TokenId max_id) : max_id_(max_id) {}
  IdObjects(const IdObjects&) = delete;
  IdObjects& operator=(const IdObjects&) = delete;
  ~IdObjects() {
    for (PyObject* object : objects_) Py_XDECREF(object);
  }

  // A new reference to a list of `ids` (each in 0..max_id), or nullptr with
  // a Python error set.
  PyObject* list(const IdSequence& ids) {
    if (objects_.empty()) objects_.assign(static_cast<std::size_t>(max_id_) + 1, nullptr);
    const auto size = static_cast<Py_ssize_t>(ids.size());
    PyObject* list = PyList_New(size);
    if (list == nullptr) return nullptr;
    PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
    PyObject** objects = objects_.data();
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject*& object = objects[ids[static_cast<std::size_t>(i)]];
      if (object == nullptr && (object = PyLong_FromLong(ids[static_cast<std::size_t>(i)])) == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      Py_INCREF(object);
      items[i] = object;
    }
    return list;
  }

 private:
  TokenId max_id_;
  std::vector<PyObject*> objects_;  // by id, made on first use
};

}  // namespace quillex::native_bindings
