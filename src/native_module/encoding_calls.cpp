// The methods of CoreEncoding, each a plain function over Python handles,
// with tiktoken's arguments, results and errors. bind_core_encoding.cpp
// registers them; fast_methods.cpp calls the hottest ones without pybind11's
// dispatch.
//
// The interpreter lock: arguments are converted with it held (a str's UTF-8
// form is read in place, see python_text.h), then it is released while the
// engine works on inputs of kUnlockFrom bytes or more, and taken again to
// build the result. Batches spread their items over threads once they hold
// kThreadsFrom bytes.
#include "native_module/encoding_calls.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bpe/formats/tiktoken_loader.h"
#include "common/parallel_for.h"
#include "common/release_free_memory.h"
#include "native_module/bpe_tables.h"
#include "native_module/call_arguments.h"
#include "native_module/pipeline_calls.h"
#include "native_module/python_text.h"

namespace py = pybind11;

namespace quillex::native_bindings {

namespace {

// Below this size the work is shorter than handing the lock over.
constexpr std::size_t kUnlockFrom = 1024;

// Batches spread their items over threads from this many bytes on.
constexpr std::size_t kThreadsFrom = 64 * 1024;

// Runs work with the interpreter lock held for inputs under kUnlockFrom bytes and released
// otherwise, so work must not touch Python objects once bytes reach 1024; if it throws, the
// release guard retakes the lock as the exception leaves.
template <class Work>
void run(std::size_t bytes, Work&& work) {
  if (bytes < kUnlockFrom) {
    work();
    return;
  }
  py::gil_scoped_release unlocked;
  work();
}

// Builds a Python list of ints through the encoding's ints converter; a null result is taken as a
// Python error already set, and a non-null one is a new reference, hence the steal.
py::object id_list(const BoundEncoding& encoding, const IdSequence& ids) {
  PyObject* list = encoding.ints.list(ids);
  if (list == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(list);
}

// Copies the view into a new bytes object, so the result does not depend on the view's storage.
py::bytes as_bytes(std::string_view bytes) { return py::bytes(bytes.data(), bytes.size()); }

// Raises KeyError with key as its single argument, so the error shows the key's repr, as a dict
// lookup would.
[[noreturn]] void raise_key_error(py::object key) {
  PyErr_SetObject(PyExc_KeyError, key.ptr());
  throw py::error_already_set();
}

// Quotes the id as the caller gave it: an id stored as -1 because it lies beyond the engine's
// range is shown with its original value, e.g. 4294967295, not -1.
[[noreturn]] void raise_unknown_token(const TokenIds& ids, std::size_t position) {
  raise_key_error(py::str("Invalid token for decoding: " + std::to_string(ids.original(position))));
}

// --- construction --------------------------------------------------------------

SpecialTokens special_tokens_from(py::handle mapping) {
  // Reads (text, id) pairs in the mapping's items() order; each item is used as a tuple without a
  // check, the text must be a str, and the id must fit 0..2**31-1: a negative id or 2**32 fails in
  // token_id with OverflowError, 2**31 here with ValueError.
  std::vector<std::pair<std::string, TokenId>> tokens;
  for (const py::handle item : py::iter(mapping.attr("items")())) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!PyUnicode_Check(pair[0].ptr())) throw py::type_error("special token texts must be str");
    const std::uint32_t id = token_id(pair[1]);
    if (id > static_cast<std::uint32_t>(INT32_MAX))
      throw py::value_error("token ids above 2**31 - 1 are not supported");
    tokens.emplace_back(py::cast<std::string>(pair[0]), static_cast<TokenId>(id));
  }
  return SpecialTokens(std::move(tokens));
}

// Reads (bytes, rank) pairs into a vocabulary with merges_follow_ids set; ranks have the same
// limits as special token ids.
BpeVocabulary ranks_from(py::handle mapping) {
  BpeVocabulary ranks;
  ranks.merges_follow_ids = true;
  // Reserving len(mapping) entries avoids regrowth while the items are copied.
  ranks.tokens.reserve(static_cast<std::size_t>(py::len(mapping)));
  for (const py::handle item : py::iter(mapping.attr("items")())) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    // A str key is tested before the bytes check so that it gets tiktoken's own TypeError text;
    // any other non-bytes key gets the generic message.
    if (PyUnicode_Check(pair[0].ptr())) throw py::type_error("Can't extract `str` to `Vec`");
    if (!PyBytes_Check(pair[0].ptr())) throw py::type_error("mergeable token keys must be bytes");
    const std::uint32_t rank = token_id(pair[1]);
    if (rank > static_cast<std::uint32_t>(INT32_MAX)) throw py::value_error("ranks above 2**31 - 1 are not supported");
    ranks.tokens.push_back({py::cast<std::string>(pair[0]), static_cast<TokenId>(rank)});
  }
  return ranks;
}

// --- encoding ------------------------------------------------------------------

template <class Result, class Call>
Result checked(const BoundEncoding& encoding, const SpecialTokenPolicy& policy, std::string_view text, Call&& call) {
  // Disallowed special tokens are refused before the allowed_special type check, so a text with
  // both faults raises the ValueError; Result is value-initialized because the lambda can only
  // assign to it.
  Result result{};
  try {
    run(text.size(), [&] {
      refuse_disallowed(encoding.special_tokens(), policy, text);
      if (policy.allowed_has_other_items) throw py::type_error("allowed_special holds an item that is no str");
      result = call(text);
    });
  } catch (const DisallowedSpecialToken& found) {
    // Reached with the lock held again, since the release guard inside run was destroyed as the
    // exception left it; raise_disallowed builds a Python exception and needs the lock.
    raise_disallowed(found);
  }
  return result;
}

// The texts of a batch, read with the lock held.
struct Batch {
  // Each PythonText reads its item's text with the lock held, so worker threads later only read
  // the views.
  std::vector<PythonText> texts;
  // Total bytes of all texts; run_batch compares it with kThreadsFrom to choose many threads or
  // one.
  std::size_t bytes = 0;
  // Items are read in iteration order, so index i of texts matches index i of every result vector.
  explicit Batch(py::handle sequence) {
    for (const py::handle item : py::iter(sequence)) {
      texts.emplace_back(item);
      bytes += texts.back().view().size();
    }
  }
  std::size_t size() const { return texts.size(); }
};

// Runs `call(i, text)` for every text of the batch, on threads when it is
// large; a disallowed special token in any text raises for the first such
// text, as a thread pool's map would.
template <class Call>
void run_batch(const BoundEncoding& encoding, const SpecialTokenPolicy* policy, const Batch& batch,
               py::handle num_threads, Call&& call) {
  // thread_count reads num_threads, a Python object, so it runs before the lock is released.
  const std::size_t threads = thread_count(num_threads, batch.size());
  // One slot per text: each worker writes only its own index, so no lock is needed among them.
  std::vector<std::unique_ptr<DisallowedSpecialToken>> refused(batch.size());
  {
    // Unlike run, the lock is released here for every batch size.
    py::gil_scoped_release unlocked;
    // Below 64 KiB of text in total the whole batch runs on one thread, e.g. 1000 texts of 50
    // bytes each, 50000 bytes.
    parallel_for(batch.size(), batch.bytes >= kThreadsFrom ? threads : 1, [&](std::size_t i) {
      const std::string_view text = batch.texts[i].view();
      try {
        if (policy != nullptr) {
          refuse_disallowed(encoding.special_tokens(), *policy, text);
          if (policy->allowed_has_other_items) throw py::type_error("allowed_special holds an item that is no str");
        }
        call(i, text);
      } catch (const DisallowedSpecialToken& found) {
        refused[i] = std::make_unique<DisallowedSpecialToken>(found);
      }
    });
  }
  // Scanned in index order after the lock is retaken, so the first refused text raises whichever
  // thread finished first, and later refusals are dropped.
  for (const auto& found : refused) {
    if (found) raise_disallowed(*found);
  }
}

// The list is made with results.size() empty slots; PyList_SET_ITEM takes over the reference that
// release() gives up, once per slot.
py::list id_lists(const BoundEncoding& encoding, const std::vector<IdSequence>& results) {
  py::list lists(results.size());
  for (std::size_t i = 0; i < results.size(); ++i)
    PyList_SET_ITEM(lists.ptr(), i, id_list(encoding, results[i]).release().ptr());
  return lists;
}

// --- decoding ------------------------------------------------------------------

std::string decoded_bytes(const BoundEncoding& encoding, const TokenIds& ids) {
  std::string out;
  bool known = true;
  TokenId unknown = 0;
  // The size for the unlock threshold is guessed as four bytes per id, e.g. 256 ids count as 1024
  // bytes and release the lock.
  run(ids.ids.size() * 4, [&] { known = encoding.decode(ids.ids, out, unknown); });
  if (!known) {
    // decode's unknown output is not used; the first id without bytes is found again by scanning
    // from position 0, which relies on decode having failed for some id of the sequence.
    std::size_t position = 0;
    std::string_view bytes;
    while (encoding.token_bytes(ids.ids[position], bytes)) ++position;
    raise_unknown_token(ids, position);
  }
  return out;
}

// Decodes bytes as UTF-8 with the named error handler, e.g. strict raises UnicodeDecodeError and
// replace puts U+FFFD; an errors value that is no str gets a TypeError worded as Python's decode()
// words it.
py::str utf8_text(const std::string& bytes, py::handle errors) {
  if (!PyUnicode_Check(errors.ptr())) {
    throw py::type_error("decode() argument 'errors' must be str, not " + std::string(Py_TYPE(errors.ptr())->tp_name));
  }
  // PyUnicode_AsUTF8 fails, with its error set, for a str that holds lone surrogates.
  const char* handler = PyUnicode_AsUTF8(errors.ptr());
  if (handler == nullptr) throw py::error_already_set();
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), handler);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Decodes every sequence of a batch into bytes, on threads when it is large.
std::vector<std::string> decode_all(const BoundEncoding& encoding, py::handle batch, py::handle num_threads) {
  // All sequences are converted with the lock held; a bad id type or range raises here before any
  // decoding starts.
  std::vector<TokenIds> all;
  std::size_t ids = 0;
  for (const py::handle tokens : py::iter(batch)) {
    all.push_back(token_ids(tokens));
    ids += all.back().ids.size();
  }
  const std::size_t threads = thread_count(num_threads, all.size());
  std::vector<std::string> out(all.size());
  // vector<char>, not vector<bool>: threads write distinct bytes, whereas vector<bool> packs flags
  // into shared words.
  std::vector<char> known(all.size(), 1);
  {
    py::gil_scoped_release unlocked;
    // The four-bytes-per-id estimate again: threads start at 16384 ids in total.
    parallel_for(all.size(), ids * 4 >= kThreadsFrom ? threads : 1, [&](std::size_t i) {
      TokenId unknown;
      known[i] = encoding.decode(all[i].ids, out[i], unknown);
    });
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Only the first failing sequence in batch order is decoded a second time, which raises; when
    // every flag is 1, out is returned as decoded.
    if (!known[i]) decoded_bytes(encoding, all[i]);  // raises for its first unknown id
  }
  return out;
}

// The policy of a call's allowed_special and disallowed_special; for the
// defaults, the one made with the encoding.
struct PolicyArgument {
  // made is declared before policy, so it is initialized first and policy can refer to *made; for
  // the defaults policy refers to the encoding's default_policy instead.
  PolicyArgument(const BoundEncoding& encoding, py::handle allowed, py::handle disallowed)
      : made(is_default(allowed, disallowed) ? std::optional<SpecialTokenPolicy>()
                                             : special_token_policy(encoding, allowed, disallowed)),
        policy(made ? *made : encoding.default_policy) {}
  // The default is allowed_special an empty set or frozenset and disallowed_special exactly "all";
  // any other spelling, such as an empty list, builds a new policy.
  static bool is_default(py::handle allowed, py::handle disallowed) {
    return PyAnySet_Check(allowed.ptr()) && PySet_GET_SIZE(allowed.ptr()) == 0 && PyUnicode_Check(disallowed.ptr()) &&
           PyUnicode_CompareWithASCIIString(disallowed.ptr(), "all") == 0;
  }
  const std::optional<SpecialTokenPolicy> made;
  // Points into made or into the encoding, so a PolicyArgument must not outlive the encoding or be
  // copied: a copy's policy would still point into the original's made.
  const SpecialTokenPolicy& policy;
};

}  // namespace

// Every Python object is converted with the lock held and the engine is built with it released;
// the pattern and special tokens are read before the vocabulary source, so their errors come
// first.
std::unique_ptr<BoundEncoding> make_encoding(py::handle pat_str, py::handle special_tokens, py::handle mergeable_ranks,
                                             py::handle rank_file, py::handle tables, py::handle pipeline) {
  if (!pipeline.is_none()) {
    if (!mergeable_ranks.is_none() || !rank_file.is_none() || !tables.is_none()) {
      throw py::type_error("give exactly one of mergeable_ranks, rank_file, tables and pipeline");
    }
    return make_pipeline_encoding(pipeline);
  }
  if (!PyUnicode_Check(pat_str.ptr())) throw py::type_error("pat_str must be a str");
  // Each is_none counts as 1, so the sum is 2 only when exactly one source is given: none gives 3,
  // two give 1.
  if (mergeable_ranks.is_none() + rank_file.is_none() + tables.is_none() != 2) {
    throw py::type_error("give exactly one of mergeable_ranks, rank_file and tables");
  }
  const std::string pattern = py::cast<std::string>(pat_str);
  SpecialTokens specials = special_tokens_from(special_tokens);
  std::unique_ptr<BoundEncoding> encoding;
  if (!mergeable_ranks.is_none()) {
    const BpeVocabulary ranks = ranks_from(mergeable_ranks);
    // ranks is a C++ copy of the mapping's contents, so the lock can be released while the engine
    // is built from it.
    py::gil_scoped_release unlocked;
    encoding = std::make_unique<BoundEncoding>(ranks, pattern, std::move(specials));
    release_free_memory();  // what building took
  } else if (!rank_file.is_none()) {
    if (!PyBytes_Check(rank_file.ptr())) throw py::type_error("rank_file must be bytes");
    // The view points into the bytes object's own buffer, kept alive by the caller's reference to
    // rank_file for the whole call.
    const std::string_view content(PyBytes_AS_STRING(rank_file.ptr()),
                                   static_cast<std::size_t>(PyBytes_GET_SIZE(rank_file.ptr())));
    py::gil_scoped_release unlocked;
    encoding = std::make_unique<BoundEncoding>(parse_tiktoken(content), pattern, std::move(specials));
    release_free_memory();  // the parsed ranks are gone
  } else {
    // The model is taken from the Python-owned BpeTables object while the lock is held; a tables
    // value of another type fails in py::cast.
    BpeModel model = py::cast<BpeTables&>(tables).take();
    py::gil_scoped_release unlocked;
    encoding = std::make_unique<BoundEncoding>(std::move(model), pattern, std::move(specials));
  }
  return encoding;
}

// Text is read before the policy is built, so a bad text argument fails before any allowed_special
// or disallowed_special error.
py::object encode(const BoundEncoding& encoding, py::handle text, py::handle allowed, py::handle disallowed) {
  const PythonText input(text);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  return id_list(encoding, checked<IdSequence>(encoding, policy, input.view(),
                                               [&](std::string_view t) { return encoding.encode(t, policy.allowed); }));
}

// Same path as encode, but the engine only counts, so no id list is built.
Count count(const BoundEncoding& encoding, py::handle text, py::handle allowed, py::handle disallowed) {
  const PythonText input(text);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  return checked<Count>(encoding, policy, input.view(),
                        [&](std::string_view t) { return encoding.count(t, policy.allowed); });
}

py::bytes encode_to_bytes(const BoundEncoding& encoding, py::handle text, py::handle allowed, py::handle disallowed) {
  const PythonText input(text);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  // The result holds four bytes per id, the TokenId values copied as they lie in memory.
  const IdSequence ids = checked<IdSequence>(encoding, policy, input.view(),
                                             [&](std::string_view t) { return encoding.encode(t, policy.allowed); });
  // Ids are never negative, so their int32 bytes are their uint32 bytes.
  return py::bytes(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(TokenId));
}

// No policy and no special-token check, so neither DisallowedSpecialToken nor the allowed_special
// TypeError can arise.
py::object encode_ordinary(const BoundEncoding& encoding, py::handle text) {
  const PythonText input(text);
  IdSequence ids;
  run(input.view().size(), [&] { ids = encoding.encode_ordinary(input.view()); });
  return id_list(encoding, ids);
}

// Like encode_ordinary, returning only the count.
Count count_ordinary(const BoundEncoding& encoding, py::handle text) {
  const PythonText input(text);
  Count total = 0;
  run(input.view().size(), [&] { total = encoding.count_ordinary(input.view()); });
  return total;
}

py::list encode_batch(const BoundEncoding& encoding, py::handle texts, py::handle num_threads, py::handle allowed,
                      py::handle disallowed) {
  const Batch batch(texts);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  std::vector<IdSequence> results(batch.size());
  // Each worker stores its text's ids at its own index, so results keep the input order.
  run_batch(encoding, &policy, batch, num_threads,
            [&](std::size_t i, std::string_view text) { results[i] = encoding.encode(text, policy.allowed); });
  return id_lists(encoding, results);
}

// The ids of every text, one after another as little-endian uint32 bytes,
// and where each text's start as uint64 bytes (one more than texts): no
// int objects at all, for callers who read them with numpy.
py::tuple encode_batch_to_bytes(const BoundEncoding& encoding, py::handle texts, py::handle num_threads,
                                py::handle allowed, py::handle disallowed) {
  const Batch batch(texts);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  std::vector<IdSequence> results(batch.size());
  run_batch(encoding, &policy, batch, num_threads,
            [&](std::size_t i, std::string_view text) { results[i] = encoding.encode(text, policy.allowed); });
  // offsets[i] is the index of text i's first id, counted in ids, not bytes; e.g. results of 3, 0
  // and 2 ids give offsets 0, 3, 3, 5 and an ids buffer of 20 bytes.
  std::vector<std::uint64_t> offsets(results.size() + 1, 0);
  for (std::size_t i = 0; i < results.size(); ++i) offsets[i + 1] = offsets[i] + results[i].size();
  py::bytes ids(nullptr, 0);
  // A bytes object of the right size with an unfilled buffer, filled by the memcpy loop before
  // Python sees it; writing into it is allowed only while it is new.
  PyObject* buffer = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(offsets.back() * sizeof(TokenId)));
  if (buffer == nullptr) throw py::error_already_set();
  // Owned from here, so the buffer is freed if anything later throws.
  ids = py::reinterpret_steal<py::bytes>(buffer);
  char* out = PyBytes_AS_STRING(buffer);
  for (const IdSequence& result : results) {
    std::memcpy(out, result.data(), result.size() * sizeof(TokenId));
    out += result.size() * sizeof(TokenId);
  }
  return py::make_tuple(
      ids, py::bytes(reinterpret_cast<const char*>(offsets.data()), offsets.size() * sizeof(std::uint64_t)));
}

// Batch path with a null policy, so run_batch makes no special-token check.
py::list encode_ordinary_batch(const BoundEncoding& encoding, py::handle texts, py::handle num_threads) {
  const Batch batch(texts);
  std::vector<IdSequence> results(batch.size());
  run_batch(encoding, nullptr, batch, num_threads,
            [&](std::size_t i, std::string_view text) { results[i] = encoding.encode_ordinary(text); });
  return id_lists(encoding, results);
}

py::list count_batch(const BoundEncoding& encoding, py::handle texts, py::handle num_threads, py::handle allowed,
                     py::handle disallowed) {
  const Batch batch(texts);
  const PolicyArgument policy_argument(encoding, allowed, disallowed);
  const SpecialTokenPolicy& policy = policy_argument.policy;
  std::vector<Count> results(batch.size());
  run_batch(encoding, &policy, batch, num_threads,
            [&](std::size_t i, std::string_view text) { results[i] = encoding.count(text, policy.allowed); });
  // Counts go out as Python ints made from the unsigned 64-bit values.
  py::list counts(results.size());
  for (std::size_t i = 0; i < results.size(); ++i)
    PyList_SET_ITEM(counts.ptr(), i, PyLong_FromUnsignedLongLong(results[i]));
  return counts;
}

// Takes allowed_special only, so no disallowed check is made; encode also reports through &last a
// size that is returned after the ids.
py::tuple encode_with_last_piece(const BoundEncoding& encoding, py::handle text, py::handle allowed) {
  const PythonText input(text);
  const TokenSet allowed_set = allowed_tokens(encoding, allowed);
  std::size_t last = 0;
  IdSequence ids;
  run(input.view().size(), [&] { ids = encoding.encode(input.view(), allowed_set, &last); });
  return py::make_tuple(id_list(encoding, ids), last);
}

// A str or bytes is looked up whole as one token; when it is missing, the KeyError carries the
// bytes, even for a str argument.
py::object encode_single_token(const BoundEncoding& encoding, py::handle token) {
  const std::string bytes = text_or_bytes(token);
  TokenId id;
  if (!encoding.find_token(bytes, id)) raise_key_error(as_bytes(bytes));
  return py::int_(id);
}

py::object encode_bytes(const BoundEncoding& encoding, py::handle data) {
  // Only bytes or its subclasses are accepted, with the TypeError worded as tiktoken words it; a
  // bytearray is refused.
  if (!PyBytes_Check(data.ptr())) {
    throw py::type_error("argument 'bytes': '" + std::string(Py_TYPE(data.ptr())->tp_name) +
                         "' object cannot be converted to 'PyBytes'");
  }
  // The view points into the bytes object's buffer and is read with the lock released.
  const std::string_view view(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
  IdSequence ids;
  run(view.size(), [&] { ids = encoding.encode_bytes(view); });
  return id_list(encoding, ids);
}

// An id from 2**31 to 2**32-1 gets the same KeyError as an unknown id, with the id as its text;
// larger or negative ids fail in token_id with OverflowError.
py::bytes single_token_bytes(const BoundEncoding& encoding, py::handle token) {
  const std::uint32_t id = token_id(token);
  std::string_view bytes;
  if (id > static_cast<std::uint32_t>(INT32_MAX) || !encoding.token_bytes(static_cast<TokenId>(id), bytes)) {
    raise_key_error(py::str(std::to_string(id)));
  }
  return as_bytes(bytes);
}

py::list decode_tokens_bytes(const BoundEncoding& encoding, py::handle tokens) {
  py::list out;
  // Converted one by one with the lock held; the first bad token raises and the partial list is
  // dropped.
  for (const py::handle token : py::iter(tokens)) out.append(single_token_bytes(encoding, token));
  return out;
}

// The list is sized once and filled slot by slot, each slot taking a new bytes object's reference.
py::list sorted_token_bytes(const BoundEncoding& encoding) {
  const std::vector<std::string_view> tokens = encoding.sorted_token_bytes();
  py::list out(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) PyList_SET_ITEM(out.ptr(), i, as_bytes(tokens[i]).release().ptr());
  return out;
}

// The whole argument goes to encode_piece as one piece, with the lock held throughout.
py::object encode_single_piece(const BoundEncoding& encoding, py::handle piece) {
  const std::string bytes = text_or_bytes(piece);
  return id_list(encoding, encoding.encode_piece(bytes));
}

py::bytes decode_bytes(const BoundEncoding& encoding, py::handle tokens) {
  const TokenIds ids = token_ids(tokens);
  return py::bytes(decoded_bytes(encoding, ids));
}

// An unknown id raises KeyError before errors is checked, since the bytes are decoded first.
py::str decode(const BoundEncoding& encoding, py::handle tokens, py::handle errors) {
  const TokenIds ids = token_ids(tokens);
  return utf8_text(decoded_bytes(encoding, ids), errors);
}

// errors is checked for each item as it is decoded, so an empty batch accepts any errors value; a
// failing item drops the list built so far.
py::list decode_batch(const BoundEncoding& encoding, py::handle batch, py::handle errors, py::handle num_threads) {
  const std::vector<std::string> all = decode_all(encoding, batch, num_threads);
  py::list out(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) PyList_SET_ITEM(out.ptr(), i, utf8_text(all[i], errors).release().ptr());
  return out;
}

py::list decode_bytes_batch(const BoundEncoding& encoding, py::handle batch, py::handle num_threads) {
  const std::vector<std::string> all = decode_all(encoding, batch, num_threads);
  py::list out(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) PyList_SET_ITEM(out.ptr(), i, py::bytes(all[i]).release().ptr());
  return out;
}

// Pairs (text, id) in the special tokens' index order.
py::list special_token_items(const BoundEncoding& encoding) {
  const SpecialTokens& special = encoding.special_tokens();
  py::list out;
  for (std::size_t i = 0; i < special.size(); ++i) {
    out.append(py::make_tuple(py::str(std::string(special.text(i))), special.id(i)));
  }
  return out;
}

// Pairs (bytes, id) in the order for_each_mergeable_token visits them, built with the lock held.
py::list mergeable_rank_items(const BoundEncoding& encoding) {
  py::list out;
  encoding.for_each_mergeable_token(
      [&](TokenId id, std::string_view bytes) { out.append(py::make_tuple(as_bytes(bytes), id)); });
  return out;
}

}  // namespace quillex::native_bindings
