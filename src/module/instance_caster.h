// Conversion of a Python object to one of the module's classes: the `self` of
// every method.
//
// pybind11 binds a member function as a call on a `const Class*`, and its
// generic loader gives two objects a pointer to no native object at all:
// - None, which its converting pass turns into a null pointer;
// - an instance made by `Class.__new__(Class)` alone, whose value slot is
//   still empty because no constructor ran. The loader then allocates raw,
//   unconstructed memory for it and hands that out as the object.
// The method would run on nothing, or on garbage, and crash the process.
//
// Every method of the three classes loads `self` through this caster, so
// refusing both here mends all members at once, and any added later, without
// wrapping members one by one. The check runs before the generic loader, so
// an uninitialised object's memory is never allocated or read. None becomes
// the ordinary argument mismatch (TypeError naming the signature); an object
// without its native part raises TypeError that says so.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "bpe/bpe_tokenizer.h"
#include "compressor/compressor.h"
#include "wordpiece/wordpiece_tokenizer.h"

namespace quillex::bindings {

template <typename Native>
class InitialisedInstanceCaster : public pybind11::detail::type_caster_base<Native> {
 public:
  bool load(pybind11::handle source, bool convert) {
    if (!source || source.is_none()) return false;
    refuse_if_uninitialised(source);
    return pybind11::detail::type_caster_base<Native>::load(source, convert);
  }

 private:
  // An instance of the class (or of a Python subclass) whose holder was
  // never constructed: __init__ never ran, or it failed.
  void refuse_if_uninitialised(pybind11::handle source) const {
    const pybind11::detail::type_info* info = this->typeinfo;
    if (info == nullptr || !PyObject_TypeCheck(source.ptr(), info->type)) return;
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(source.ptr());
    const auto slot = instance->get_value_and_holder(info, /*throw_if_missing=*/false);
    if (slot.inst == nullptr || slot.holder_constructed()) return;
    throw pybind11::type_error(std::string(Py_TYPE(source.ptr())->tp_name) +
                               " object is not initialised: its __init__ did not complete");
  }
};

}  // namespace quillex::bindings

namespace pybind11::detail {

template <>
class type_caster<quillex::Compressor> : public quillex::bindings::InitialisedInstanceCaster<quillex::Compressor> {};
template <>
class type_caster<quillex::BPETokenizer> : public quillex::bindings::InitialisedInstanceCaster<quillex::BPETokenizer> {
};
template <>
class type_caster<quillex::WordPieceTokenizer>
    : public quillex::bindings::InitialisedInstanceCaster<quillex::WordPieceTokenizer> {};

}  // namespace pybind11::detail
