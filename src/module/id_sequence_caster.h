// Conversion of a Python sequence of ints to an id sequence, with a fast path
// for the common argument: a list or tuple of plain ints, such as encode
// returns. It reads the items directly instead of going through the generic
// iterator and per-item caster, and falls back to pybind11's own conversion
// (sets, generators, bools, __index__, Decimal, ...) at the first item that
// is not a plain int, so every argument converts exactly as before.
// The other way, an id sequence becomes a plain list of int (id_list.h).
//
// Other sequences get room for their length before the first id is read, and
// that length is only a claim: __len__ may say anything, and a range of 2**40
// ids holds none of them. Room for more ids than physical memory holds is
// refused up front with std::bad_alloc (MemoryError). The default allocator
// would refuse it too, but an overcommitting one grants it and lets the
// conversion run until the process is killed, and a sanitizer's ends the
// process at once.
#pragma once

#include <unistd.h>

#include <climits>
#include <new>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/types.h"
#include "shared_bindings/id_list.h"

namespace pybind11::detail {

template <>
struct type_caster<quillex::IdSequence> : list_caster<quillex::IdSequence, quillex::TokenId> {
  bool load(handle source, bool convert) {
    PyObject* object = source.ptr();
    if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object)) {
      refuse_length_beyond_memory(object);
      return list_caster::load(source, convert);
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    value.clear();
    value.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = items[i];
      if (!PyLong_CheckExact(item)) return list_caster::load(source, convert);
      // An int of one internal digit (below 2**30 in size, so every real
      // id) holds its value inline; reading it there spares a call per id.
      if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(item))) {
        value.push_back(
            static_cast<quillex::TokenId>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(item))));
        continue;
      }
      int overflow = 0;
      const long id = PyLong_AsLongAndOverflow(item, &overflow);
      if (overflow != 0 || id < INT32_MIN || id > INT32_MAX) return false;  // outside 32 bits
      value.push_back(static_cast<quillex::TokenId>(id));
    }
    return true;
  }

  static handle cast(const quillex::IdSequence& ids, return_value_policy, handle) {
    return quillex::shared_bindings::make_id_list(ids);
  }

 private:
  // The ids of a list or tuple always fit: its items take more room than they.
  static void refuse_length_beyond_memory(PyObject* object) {
    if (!object_is_convertible_to_std_vector(object) || !PySequence_Check(object)) return;
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
      PyErr_Clear();  // the conversion asks again and raises that error
      return;
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return;
    const auto memory = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
    if (static_cast<unsigned long long>(length) > memory / sizeof(quillex::TokenId)) throw std::bad_alloc();
  }
};

}  // namespace pybind11::detail
