// quillex_core's two tokenizers, BPETokenizer and WordPieceTokenizer, in
// quillex._native: the same engine classes with the same methods and
// conversions, built from a file's content or opened from a compiled entry,
// so that the quillex package's fixed-rules reading of a vocabulary (the
// command's --fixed-rules, WordPiece and --bert, corpus workers) is served by
// the cache too. quillex_core's own classes keep reading their files.
//
// quillex_core registers the engine's classes under their own C++ types,
// so the classes here are types of their own that derive from them.
#include <optional>
#include <string>
#include <string_view>

#include "bpe/bpe_tokenizer.h"
#include "common/release_free_memory.h"
#include "module/id_sequence_caster.h"
#include "module/instance_caster.h"
#include "native_module/bindings.h"
#include "native_module/bpe_tables.h"
#include "native_module/compiled_entries.h"
#include "wordpiece/vocab_txt_loader.h"
#include "wordpiece/wordpiece_tokenizer.h"

namespace py = pybind11;

namespace quillex::native_bindings {

struct FixedRulesBpe : BPETokenizer {
  using BPETokenizer::BPETokenizer;
};
struct FixedRulesWordPiece : WordPieceTokenizer {
  explicit FixedRulesWordPiece(WordPieceTokenizer tokenizer) : WordPieceTokenizer(std::move(tokenizer)) {}
};

}  // namespace quillex::native_bindings

// Every method's `self` is checked as quillex_core checks its own.
namespace pybind11::detail {
template <>
class type_caster<quillex::native_bindings::FixedRulesBpe>
    : public quillex::bindings::InitialisedInstanceCaster<quillex::native_bindings::FixedRulesBpe> {};
template <>
class type_caster<quillex::native_bindings::FixedRulesWordPiece>
    : public quillex::bindings::InitialisedInstanceCaster<quillex::native_bindings::FixedRulesWordPiece> {};
}  // namespace pybind11::detail

namespace quillex::native_bindings {

namespace {

FixedRulesWordPiece wordpiece_from_vocab_txt(py::handle content, const std::string& path) {
  if (!PyBytes_Check(content.ptr())) throw py::type_error("a vocabulary's content must be bytes");
  const std::string_view bytes(PyBytes_AS_STRING(content.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(content.ptr())));
  py::gil_scoped_release unlocked;
  std::optional<WordPieceTokenizer> tokenizer;
  {
    const WordPieceVocabulary vocabulary = parse_vocab_txt(bytes);
    // The message WordPieceTokenizer(path) gives for the same file.
    if (vocabulary.tokens.empty()) throw std::runtime_error("vocab.txt is empty: " + path);
    tokenizer.emplace(vocabulary);
  }
  release_free_memory();
  return FixedRulesWordPiece(std::move(*tokenizer));
}

}  // namespace

void register_fixed_rules(py::module_& module) {
  py::class_<FixedRulesBpe>(module, "BPETokenizer",
                            "quillex_core.BPETokenizer over tables built or opened compiled (BpeTables)")
      .def(py::init([](BpeTables& tables) { return FixedRulesBpe(tables.take()); }), py::arg("tables"))
      .def("encode", &BPETokenizer::encode)
      .def("decode", &BPETokenizer::decode)
      .def("count", &BPETokenizer::count)
      .def("is_loaded", &BPETokenizer::is_loaded)
      .def_property_readonly("is_mapped", [](const FixedRulesBpe& t) { return t.tables().is_mapped(); });

  py::class_<FixedRulesWordPiece>(
      module, "WordPieceTokenizer",
      "quillex_core.WordPieceTokenizer, built from a vocab.txt's content or opened compiled")
      .def_static("from_vocab_txt", &wordpiece_from_vocab_txt, py::arg("content"), py::arg("path"),
                  "Builds the tokenizer of a vocab.txt's content; path names the file in errors.")
      .def_static(
          "open",
          [](const std::string& path, py::handle key) -> py::object {
            std::optional<WordPieceTokenizer> tokenizer =
                open_entry<WordPieceTokenizer>(path, EntryKind::kVocabTxt, key);
            if (!tokenizer) return py::none();
            return py::cast(FixedRulesWordPiece(std::move(*tokenizer)));
          },
          py::arg("path"), py::arg("key"),
          "The tokenizer compiled at path for the source file whose SHA-256 is key, mapped; None when there is "
          "no entry. Raises CompiledEntryError for an entry that must be built again.")
      .def(
          "write",
          [](const FixedRulesWordPiece& tokenizer, const std::string& path, py::handle key) {
            write_entry(tokenizer, path, EntryKind::kVocabTxt, key);
          },
          py::arg("path"), py::arg("key"),
          "Writes the tokenizer's tables, compiled, to path (whole or not at all); OSError when it cannot.")
      .def("encode", &WordPieceTokenizer::encode)
      .def("decode", &WordPieceTokenizer::decode)
      .def("count", &WordPieceTokenizer::count)
      .def_property_readonly("is_mapped", &WordPieceTokenizer::is_mapped);
}

}  // namespace quillex::native_bindings
