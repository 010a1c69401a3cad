// The Python list that encode returns, in both modules: a plain list of int,
// built faster.
//
// A list of n ids needs n int objects, and making each one (an allocation,
// and a free when the list goes) costs as much as tokenising its share of the
// text. Text repeats its tokens heavily, though: a megabyte of English prose
// has about 220,000 tokens but some 12,000 distinct ones. Ints are immutable,
// so equal ids in one list may share one object, as the interpreter's own
// small ints do. Each call keeps a table from an id to the object made for
// it; the table lives for that one call only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <Python.h>

#include "common/types.h"

namespace quillex::shared_bindings {

// A new reference to a list holding `ids` as ints, or nullptr with a Python
// error set.
inline PyObject* make_id_list(const IdSequence& ids) {
  const auto size = static_cast<Py_ssize_t>(ids.size());
  PyObject* list = PyList_New(size);
  if (list == nullptr) return nullptr;
  // Below this many ids the table would cost more than it saves.
  constexpr Py_ssize_t kShareFrom = 32;
  if (size < kShareFrom) {
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PyLong_FromLong(ids[static_cast<std::size_t>(i)]);
      if (item == nullptr) {
        Py_DECREF(list);  // frees the items made so far; the rest are NULL
        return nullptr;
      }
      PyList_SET_ITEM(list, i, item);
    }
    return list;
  }
  // Ids are dense and bounded by the vocabulary, so the table is indexed by
  // the id itself: no collisions, and each distinct id is made once. It is
  // used when the list has at least a quarter as many ids as the table has
  // slots, so clearing the table costs well under a nanosecond per id;
  // otherwise a small direct-mapped table by the id's low bits shares most
  // repeats.
  TokenId low = ids[0], high = ids[0];
  for (const TokenId id : ids) {
    low = id < low ? id : low;
    high = id > high ? id : high;
  }
  const auto span = static_cast<std::size_t>(static_cast<std::int64_t>(high) - low) + 1;
  if (span <= ids.size() * 4) {
    const std::unique_ptr<PyObject*[]> made(new PyObject*[span]());
    for (Py_ssize_t i = 0; i < size; ++i) {
      const TokenId id = ids[static_cast<std::size_t>(i)];
      PyObject*& item = made[static_cast<std::size_t>(static_cast<std::int64_t>(id) - low)];
      if (item != nullptr) {
        Py_INCREF(item);
      } else if ((item = PyLong_FromLong(id)) == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, i, item);  // borrowed by the table from here on
    }
    return list;
  }
  struct Slot {
    TokenId id;
    PyObject* item;  // borrowed: the list holds it
  };
  // Room for about every other id, at most 16,384 slots (256 KiB): enough for
  // the common tokens of any text, and still cheap to clear.
  std::size_t slot_count = 64;
  while (slot_count < 16384 && slot_count * 2 < ids.size()) slot_count *= 2;
  const std::unique_ptr<Slot[]> slots(new Slot[slot_count]());
  const std::size_t mask = slot_count - 1;
  for (Py_ssize_t i = 0; i < size; ++i) {
    const TokenId id = ids[static_cast<std::size_t>(i)];
    Slot& slot = slots[static_cast<std::size_t>(id) & mask];
    if (slot.item != nullptr && slot.id == id) {
      Py_INCREF(slot.item);
    } else {
      PyObject* item = PyLong_FromLong(id);
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      slot = Slot{id, item};
    }
    PyList_SET_ITEM(list, i, slot.item);
  }
  return list;
}

}  // namespace quillex::shared_bindings
