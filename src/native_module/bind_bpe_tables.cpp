// BpeTables (bpe_tables.h) for Python. Building and opening run without the
// interpreter lock: the content is an immutable bytes object that the caller
// keeps alive.
#include <string>
#include <string_view>

#include "bpe/formats/hf_json_loader.h"
#include "bpe/formats/tiktoken_loader.h"
#include "common/release_free_memory.h"
#include "native_module/bindings.h"
#include "native_module/bpe_tables.h"
#include "native_module/compiled_entries.h"

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

// Views the bytes object's buffer without copying. The view is valid only while the caller holds
// content, and build relies on that while the lock is released.
std::string_view bytes_view(py::handle content) {
  if (!PyBytes_Check(content.ptr())) throw py::type_error("a vocabulary's content must be bytes");
  return std::string_view(PyBytes_AS_STRING(content.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(content.ptr())));
}

// Parses content into a BpeModel with the interpreter lock released. Nothing can change the buffer
// meanwhile because bytes are immutable, and the caller's reference keeps it alive.
template <class Parse>
BpeTables build(py::handle content, EntryKind source, Parse&& parse) {
  // The type check and the view touch Python objects, so they run before the lock is released.
  const std::string_view bytes = bytes_view(content);
  // The model starts empty so that the parser's result is emplaced in place inside the unlocked
  // scope.
  BpeTables tables{std::nullopt, source};
  {
    py::gil_scoped_release unlocked;
    tables.model.emplace(parse(bytes));
    release_free_memory();  // the parsed vocabulary is gone
  }
  return tables;
}

// The kind of an entry by the name of its file format, as quillex.vocab names them.
EntryKind source_kind(const std::string& format) {
  if (format == "tiktoken") return EntryKind::kRankFile;
  if (format == "tokenizer.json") return EntryKind::kHfJson;
  // Any other name, the empty one included, raises ValueError.
  throw py::value_error("BPE tables come from a 'tiktoken' or a 'tokenizer.json' file, not " + format);
}

}  // namespace

// Each BpeTables holds its model until a tokenizer's constructor takes it. After that, get and
// everything built on it raises ValueError.
void register_bpe_tables(py::module_& module) {
  py::class_<BpeTables>(module, "BpeTables",
                        "The tables of a BPE vocabulary, built or opened compiled, until a tokenizer takes them")
      .def_static(
          "from_rank_file", [](py::handle content) { return build(content, EntryKind::kRankFile, parse_tiktoken); },
          py::arg("content"), "Builds the tables of a .tiktoken rank file's content.")
      .def_static(
          "from_hf_json", [](py::handle content) { return build(content, EntryKind::kHfJson, parse_hf_json); },
          py::arg("content"), "Builds the tables of a tokenizer.json's content (its vocabulary and merges).")
      .def_static(
          "open",
          [](const std::string& path, py::handle key, const std::string& format) -> py::object {
            // The format is checked first, so an unknown name fails before the path is opened.
            const EntryKind source = source_kind(format);
            std::optional<BpeModel> model = open_entry<BpeModel>(path, source, key);
            // A missing entry gives None rather than an error, so the caller can build the tables
            // from the source and write them.
            if (!model) return py::none();
            return py::cast(BpeTables{std::move(model), source});
          },
          py::arg("path"), py::arg("key"), py::arg("format"),
          "The tables compiled at path from the file of that format ('tiktoken' or 'tokenizer.json') whose "
          "SHA-256 is key, mapped; None when there is no entry. Raises CompiledEntryError for an entry that "
          "must be built again.")
      .def(
          "write",
          [](const BpeTables& tables, const std::string& path, py::handle key) {
            // get raises ValueError for tables already handed over, so a write after take never
            // reads a moved-from model.
            write_entry(tables.get(), path, tables.source, key);
          },
          py::arg("path"), py::arg("key"),
          "Writes the tables, compiled, to path (whole or not at all); OSError when it cannot.")
      .def_property_readonly(
          "is_mapped", [](const BpeTables& tables) { return tables.get().is_mapped(); },
          "Whether the tables are read in place from a compiled entry.");
}

}  // namespace quillex::native_bindings
