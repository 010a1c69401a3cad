// Placeholder registration, replaced by the piece splitter's binding.
#include "native_module/bindings.h"

namespace quillex::native_bindings {

void register_piece_splitter(pybind11::module_&) {}

}  // namespace quillex::native_bindings
