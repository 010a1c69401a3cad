// BpeTables: the tables of one BPE vocabulary (a BpeModel) on their way to
// the tokenizer that will use them, for Python: built from a file's content,
// or opened from a compiled entry; written to one; then handed over, once, to
// a CoreEncoding or a BPETokenizer of quillex._native, which take the model
// itself, not a copy.
#pragma once

#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "bpe/bpe_model.h"
#include "compiled/entry_layout.h"

namespace quillex::native_bindings {

struct BpeTables {
  std::optional<BpeModel> model;
  EntryKind source;  // the kind of file the tables come from

  const BpeModel& get() const {
    if (!model) throw pybind11::value_error("these tables were handed to a tokenizer already");
    return *model;
  }
  BpeModel take() {
    get();
    BpeModel taken = std::move(*model);
    model.reset();
    return taken;
  }
};

}  // namespace quillex::native_bindings
