/*
 * Exposes WordPieceTokenizer to Python, built from a vocab.txt path, with encode, decode and
 * count. The id caster comes first, so its conversion is declared before these bindings use it.
 */
#include "module/id_sequence_caster.h"

#include "module/bindings.h"
#include "wordpiece/wordpiece_tokenizer.h"

namespace py = pybind11;

namespace quillex::bindings {

void register_wordpiece_tokenizer(py::module_& module) {
  py::class_<WordPieceTokenizer>(module, "WordPieceTokenizer")
      .def(py::init<const std::string&>(), py::arg("vocab_txt_path"))
      .def("encode", &WordPieceTokenizer::encode)
      .def("decode", &WordPieceTokenizer::decode)
      .def("count", &WordPieceTokenizer::count);
}

}  // namespace quillex::bindings
