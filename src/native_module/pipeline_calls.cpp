/*
 * Turns the (description, vocab, merges) tuple read on the Python side into plain C++ strings and
 * ids, then builds a Pipeline from them with the interpreter lock released. It also exposes the
 * normalizer and pre-tokenizer steps of such an encoding to Python. Every malformed input is
 * raised as a pybind11 type_error or value_error, or as the Python error that is already set.
 */
#include "native_module/pipeline_calls.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "native_module/python_text.h"
#include "pipeline/pipeline.h"

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

// Entries are pairs (tuples or lists), as the JSON reader leaves them.
std::pair<py::handle, py::handle> pair_of(py::handle item, const char* what) {
  PyObject* sequence = item.ptr();
  // PySequence_Fast_ITEMS is only valid on a tuple or a list, so both the type and the length of
  // two are checked before the items are read.
  if (!(PyTuple_Check(sequence) || PyList_Check(sequence)) || PySequence_Fast_GET_SIZE(sequence) != 2) {
    throw py::type_error(std::string(what) + " must be pairs");
  }
  PyObject** both = PySequence_Fast_ITEMS(sequence);
  return {py::handle(both[0]), py::handle(both[1])};
}

std::string utf8(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error(std::string(what) + " must be str");
  Py_ssize_t size = 0;
  // Fails, for example, on a str holding lone surrogates, and that UnicodeEncodeError is passed on
  // as it stands.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

TokenId vocabulary_id(py::handle id_object) {
  if (!PyLong_Check(id_object.ptr())) throw py::type_error("token ids must be int");
  // An int too large for long long makes PyLong_AsLongLong return -1 with OverflowError set. That
  // error is cleared and replaced by a ValueError. A value such as 2**31 fits in long long and is
  // caught instead by the range check below, whose message includes the number.
  const long long id = PyLong_AsLongLong(id_object.ptr());
  if (id == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("a token id is outside 0..2**31-1");
  }
  if (id < 0 || id > INT32_MAX) throw py::value_error("the token id " + std::to_string(id) + " is outside 0..2**31-1");
  return static_cast<TokenId>(id);
}

const Pipeline& pipeline_of(const BoundEncoding& encoding, const char* step) {
  if (!encoding.is_pipeline()) throw py::type_error(std::string("only a tokenizer.json encoding has a ") + step);
  return *encoding.pipeline();
}

}  // namespace

std::unique_ptr<BoundEncoding> make_pipeline_encoding(py::handle pipeline) {
  if (!PyTuple_Check(pipeline.ptr()) || PyTuple_GET_SIZE(pipeline.ptr()) != 3) {
    throw py::type_error("pipeline must be a (description, vocab, merges) tuple");
  }
  const py::tuple parts = py::reinterpret_borrow<py::tuple>(pipeline);
  const std::string description = utf8(parts[0], "the pipeline description");
  std::vector<std::pair<std::string, TokenId>> vocab;
  for (const py::handle item : py::iter(parts[1])) {
    const auto [spelling, id] = pair_of(item, "vocabulary entries");
    vocab.emplace_back(utf8(spelling, "tokens"), vocabulary_id(id));
  }
  std::vector<std::pair<std::string, std::string>> merges;
  for (const py::handle item : py::iter(parts[2])) {
    const auto [left, right] = pair_of(item, "merges");
    merges.emplace_back(utf8(left, "merge halves"), utf8(right, "merge halves"));
  }
  // Every Python object has been read into C++ values by this point, so the Pipeline can be built
  // without the lock and other Python threads can run meanwhile.
  py::gil_scoped_release unlocked;
  auto built = std::make_shared<const Pipeline>(description, std::move(vocab), std::move(merges));
  return std::make_unique<BoundEncoding>(std::move(built));
}

py::str normalize_str(const BoundEncoding& encoding, py::handle text) {
  const Pipeline& pipeline = pipeline_of(encoding, "normalizer");
  // PythonText keeps the str, or its repaired copy, alive, so input.view() stays valid for as long
  // as `input` exists.
  const PythonText input(text);
  const std::string out = pipeline.normalize(input.view());
  return py::str(out.data(), out.size());
}

py::list pre_tokenize_str(const BoundEncoding& encoding, py::handle text) {
  const Pipeline& pipeline = pipeline_of(encoding, "pre-tokenizer");
  const PythonText input(text);
  py::list out;
  // Each word is returned as bytes rather than str.
  for (const std::string& word : pipeline.pre_tokenize(input.view())) out.append(py::bytes(word));
  return out;
}

}  // namespace quillex::native_bindings
