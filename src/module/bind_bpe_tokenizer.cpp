/*
 * Exposes BPETokenizer to Python with a default constructor, two static loaders (a tokenizer.json
 * or a .tiktoken file) and encode, decode, count and is_loaded. The id caster is included first,
 * so its specialisation is declared before any binding uses the id conversion.
 */
#include "module/id_sequence_caster.h"

#include "bpe/bpe_tokenizer.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace quillex::bindings {

void register_bpe_tokenizer(py::module_& module) {
  py::class_<BPETokenizer>(module, "BPETokenizer")
      .def(py::init<>())
      .def_static("from_hf_json", &BPETokenizer::from_hf_json, py::arg("tokenizer_json_path"),
                  "Load from a HuggingFace tokenizer.json file")
      .def_static("from_tiktoken_file", &BPETokenizer::from_tiktoken_file, py::arg("path"),
                  "Load from a tiktoken .tiktoken file")
      .def("encode", &BPETokenizer::encode)
      .def("decode", &BPETokenizer::decode)
      .def("count", &BPETokenizer::count)
      .def("is_loaded", &BPETokenizer::is_loaded);
}

}  // namespace quillex::bindings
