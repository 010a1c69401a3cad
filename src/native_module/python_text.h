// The UTF-8 bytes of a Python str, read in place, for calls that then drop
// the interpreter lock: a str never changes, and the caller's reference keeps
// it (and the UTF-8 form it caches) alive for the whole call.
//
// A str that holds lone surrogates has no UTF-8 form. tiktoken then encodes
// the text as UTF-16 with the surrogates passed through and decodes that
// with replacement: a surrogate pair becomes its character, a lone surrogate
// U+FFFD. The same is done here, so such texts give tiktoken's ids.
#pragma once

#include <string_view>

#include <pybind11/pybind11.h>

namespace quillex::native_bindings {

class PythonText {
 public:
  // Raises TypeError, as tiktoken does, for anything but a str.
  explicit PythonText(pybind11::handle text);
  std::string_view view() const { return view_; }

 private:
  pybind11::object owner_;  // the str read, or its repaired copy
  std::string_view view_;
};

}  // namespace quillex::native_bindings
