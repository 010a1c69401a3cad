/*
 * Turns the Python arguments of the encoding methods into native values, with the errors
 * tiktoken's bindings give. Token lists become TokenIds, in which ids too large for TokenId are
 * set aside with their positions. allowed_special and disallowed_special become a TokenSet or a
 * SpecialTokenPolicy indexed by the encoding's special tokens. num_threads becomes a thread count
 * capped by cores and items. A disallowed special token found in text is reported as ValueError.
 * No function here keeps state between calls.
 */
#include "native_module/call_arguments.h"

#include <cmath>
#include <thread>

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// Every out-of-range id raises the same OverflowError text, whichever path found it.
[[noreturn]] void raise_overflow() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  throw py::error_already_set();
}

// Only a str equal to "all" matches; b"all" or any other object does not.
bool is_all(py::handle value) {
  return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), "all") == 0;
}

// Each str of `collection`, as UTF-8; an item that is no str is a TypeError.
template <class OnText>
void for_each_text(py::handle collection, OnText&& on_text) {
  // Any iterable is accepted, so a list, tuple or set of names all work.
  for (const py::handle item : py::iter(collection)) {
    if (!PyUnicode_Check(item.ptr())) {
      throw py::type_error("argument 'allowed_special': '" + type_name(item) +
                           "' object cannot be converted to 'PyString'");
    }
    on_text(py::cast<std::string>(item));
  }
}

}  // namespace

// beyond holds only the ids that did not fit TokenId, so a linear search over it is enough. Any
// other position reads ids directly.
std::int64_t TokenIds::original(std::size_t position) const {
  for (const auto& [at, id] : beyond) {
    if (at == position) return id;
  }
  return ids[position];
}

// A return of -1 with an error set means the conversion failed. A genuine -1 passes that test and
// is then caught by the range check. For example, 2**32 exceeds UINT32_MAX and raises
// OverflowError.
std::uint32_t token_id(py::handle token) {
  const long value = PyLong_AsLong(token.ptr());
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (value < 0 || value > static_cast<long>(UINT32_MAX)) raise_overflow();
  return static_cast<std::uint32_t>(value);
}

TokenIds token_ids(py::handle tokens) {
  // A str passes PySequence_Check, so it is refused by name first instead of being read character
  // by character.
  if (PyUnicode_Check(tokens.ptr())) throw py::type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(tokens.ptr())) {
    throw py::type_error("'" + type_name(tokens) + "' object cannot be converted to 'Sequence'");
  }
  // PySequence_Fast returns a list or tuple itself, or a new list of any other sequence's items.
  // The items can then be read through a pointer.
  const py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(tokens.ptr(), "expected a sequence"));
  if (!items) throw py::error_already_set();
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  TokenIds result;
  result.ids.resize(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    std::uint32_t id;
    // A compact exact int holds its value inline and is read without a call. Larger ints, int
    // subclasses and __index__ objects go through token_id.
    if (PyLong_CheckExact(item[i]) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(item[i]))) {
      const Py_ssize_t value = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(item[i]));
      if (value < 0 || value > static_cast<Py_ssize_t>(UINT32_MAX)) raise_overflow();
      id = static_cast<std::uint32_t>(value);
    } else {
      id = token_id(item[i]);
    }
    // Ids from 2**31 to 2**32-1 don't fit TokenId. For example, 3000000000 at position 2 leaves
    // ids[2] = -1 and beyond = {(2, 3000000000)}.
    if (id > static_cast<std::uint32_t>(INT32_MAX)) {
      result.beyond.emplace_back(static_cast<std::size_t>(i), id);
      result.ids[static_cast<std::size_t>(i)] = -1;
    } else {
      result.ids[static_cast<std::size_t>(i)] = static_cast<TokenId>(id);
    }
  }
  return result;
}

namespace {

// allowed_special: "all", or a set (tiktoken subtracts it from a set and hands
// it to a function that takes a set). Items that are no str can name no
// token; tiktoken refuses them only once its check for disallowed tokens has
// passed, so they are only noted here.
TokenSet allowed_set(const SpecialTokens& special, py::handle allowed_special, bool& has_other_items) {
  // Reset first, because the caller's flag may be uninitialised.
  has_other_items = false;
  if (is_all(allowed_special)) return TokenSet::all(special.size());
  if (!PyAnySet_Check(allowed_special.ptr())) {
    throw py::type_error("allowed_special must be \"all\" or a set of str, not " + type_name(allowed_special));
  }
  TokenSet allowed = TokenSet::none(special.size());
  for (const py::handle item : allowed_special) {
    if (!PyUnicode_Check(item.ptr())) {
      has_other_items = true;
      continue;
    }
    std::size_t index;
    // A name that is not one of this encoding's special tokens is ignored.
    if (special.index_of(py::cast<std::string>(item), index)) allowed.add(index);
  }
  return allowed;
}

}  // namespace

TokenSet allowed_tokens(const Encoding& encoding, py::handle allowed_special) {
  bool has_other_items;
  TokenSet allowed = allowed_set(encoding.special_tokens(), allowed_special, has_other_items);
  // There is no disallowed check to wait for here, so an item that is not a str is refused at
  // once.
  if (has_other_items) throw py::type_error("allowed_special holds an item that is no str");
  return allowed;
}

SpecialTokenPolicy special_token_policy(const Encoding& encoding, py::handle allowed_special,
                                        py::handle disallowed_special) {
  const SpecialTokens& special = encoding.special_tokens();
  SpecialTokenPolicy policy{{}, TokenSet::none(special.size()), {}, false};
  policy.allowed = allowed_set(special, allowed_special, policy.allowed_has_other_items);
  // "all" refuses every special token that is not allowed. With specials {A, B} and allowed {A},
  // disallowed becomes {B}.
  if (is_all(disallowed_special)) {
    policy.disallowed = TokenSet::all(special.size());
    for (std::size_t index = 0; index < special.size(); ++index) {
      if (policy.allowed.contains(index)) policy.disallowed.remove(index);
    }
    return policy;
  }
  // As tiktoken, any false value (None, (), "") checks nothing.
  const int truth = PyObject_IsTrue(disallowed_special.ptr());
  if (truth < 0) throw py::error_already_set();
  if (truth == 0) return policy;
  // A name that is a special token is disallowed by index. Any other text is kept as given in
  // disallowed_texts.
  for_each_text(disallowed_special, [&](const std::string& text) {
    std::size_t index;
    if (special.index_of(text, index)) {
      policy.disallowed.add(index);
    } else {
      policy.disallowed_texts.push_back(text);
    }
  });
  return policy;
}

// A str is encoded as strict UTF-8, so a lone surrogate raises. bytes are copied unchanged.
// Anything else, even a bytearray, is a TypeError.
std::string text_or_bytes(py::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    const py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(value.ptr()));
    if (!encoded) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  }
  if (!PyBytes_Check(value.ptr())) {
    throw py::type_error("argument 'piece': '" + type_name(value) + "' object cannot be converted to 'PyBytes'");
  }
  return std::string(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
}

// The count starts from the core count, or 1 when it is unknown, and never exceeds items. A batch
// of 3 strings on 8 cores uses 3 threads, and an empty batch gives 0.
std::size_t thread_count(py::handle num_threads, std::size_t items) {
  const std::size_t cores = std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1;
  std::size_t threads = cores;
  // A thread pool takes None for its default and any number: 1.5 starts two.
  if (!num_threads.is_none()) {
    // Any number converts: 1.5 gives ceil 2. Zero, a negative value or NaN fails the > 0 test.
    const double wanted = PyFloat_AsDouble(num_threads.ptr());
    if (wanted == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!(wanted > 0)) throw py::value_error("max_workers must be greater than 0");
    // More threads than cores only add switching.
    if (wanted < static_cast<double>(cores)) threads = static_cast<std::size_t>(std::ceil(wanted));
  }
  if (threads > items) threads = items;
  return threads;
}

// The token appears by its repr, quoted and escaped as Python shows a str, in all three places of
// the message.
void raise_disallowed(const DisallowedSpecialToken& found) {
  const py::str token(found.text());
  const std::string quoted = py::repr(token);
  const std::string message =
      "Encountered text corresponding to disallowed special token " + quoted +
      ".\nIf you want this text to be encoded as a special token, pass it to `allowed_special`, e.g. "
      "`allowed_special={" +
      quoted +
      ", ...}`.\nIf you want this text to be encoded as normal text, disable the "
      "check for this token by passing `disallowed_special=(enc.special_tokens_set - {" +
      quoted + "})`.\nTo disable this check for all special tokens, pass `disallowed_special=()`.\n";
  throw py::value_error(message);
}

}  // namespace quillex::native_bindings
