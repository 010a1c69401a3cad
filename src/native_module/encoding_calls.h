// The methods of CoreEncoding as plain functions over Python handles (see
// encoding_calls.cpp for the rules they share: tiktoken's arguments and
// errors, the lock released for large inputs, batches on threads).
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "common/types.h"
#include "native_module/bound_encoding.h"

namespace quillex::native_bindings {

// Exactly one of mergeable_ranks (a mapping), rank_file (a rank file's
// bytes), tables (BpeTables, taken over) and pipeline (pipeline_calls.h;
// pat_str and special_tokens are then unused).
std::unique_ptr<BoundEncoding> make_encoding(pybind11::handle pat_str, pybind11::handle special_tokens,
                                             pybind11::handle mergeable_ranks, pybind11::handle rank_file,
                                             pybind11::handle tables, pybind11::handle pipeline);

// Returns a list of ints, taking allowed_special and disallowed_special as tiktoken does; a
// disallowed special token raises ValueError.
pybind11::object encode(const BoundEncoding& encoding, pybind11::handle text, pybind11::handle allowed,
                        pybind11::handle disallowed);
// Counts tokens under the same special-token rules as encode, without building a list.
Count count(const BoundEncoding& encoding, pybind11::handle text, pybind11::handle allowed,
            pybind11::handle disallowed);
// The ids of encode as one bytes object, four bytes per id.
pybind11::bytes encode_to_bytes(const BoundEncoding& encoding, pybind11::handle text, pybind11::handle allowed,
                                pybind11::handle disallowed);
// Encodes with no special-token check.
pybind11::object encode_ordinary(const BoundEncoding& encoding, pybind11::handle text);
Count count_ordinary(const BoundEncoding& encoding, pybind11::handle text);

// One list of ints per text, in input order; large batches release the lock and spread over
// num_threads threads.
pybind11::list encode_batch(const BoundEncoding& encoding, pybind11::handle texts, pybind11::handle num_threads,
                            pybind11::handle allowed, pybind11::handle disallowed);
// A tuple of two bytes objects: all ids one after another, and the start of each text's ids
// followed by the total.
pybind11::tuple encode_batch_to_bytes(const BoundEncoding& encoding, pybind11::handle texts,
                                      pybind11::handle num_threads, pybind11::handle allowed,
                                      pybind11::handle disallowed);
pybind11::list encode_ordinary_batch(const BoundEncoding& encoding, pybind11::handle texts,
                                     pybind11::handle num_threads);
pybind11::list count_batch(const BoundEncoding& encoding, pybind11::handle texts, pybind11::handle num_threads,
                           pybind11::handle allowed, pybind11::handle disallowed);

// A tuple of the ids and a size the engine reports; only allowed_special is taken.
pybind11::tuple encode_with_last_piece(const BoundEncoding& encoding, pybind11::handle text, pybind11::handle allowed);
// Raises KeyError with the bytes when the str or bytes is no single token.
pybind11::object encode_single_token(const BoundEncoding& encoding, pybind11::handle token);
pybind11::object encode_single_piece(const BoundEncoding& encoding, pybind11::handle piece);
pybind11::object encode_bytes(const BoundEncoding& encoding, pybind11::handle data);

// Raises KeyError for an unknown id, quoting it as the caller gave it.
pybind11::bytes decode_bytes(const BoundEncoding& encoding, pybind11::handle tokens);
// errors names a UTF-8 error handler such as strict or replace, applied after the bytes are
// decoded.
pybind11::str decode(const BoundEncoding& encoding, pybind11::handle tokens, pybind11::handle errors);
pybind11::bytes single_token_bytes(const BoundEncoding& encoding, pybind11::handle token);
pybind11::list decode_tokens_bytes(const BoundEncoding& encoding, pybind11::handle tokens);
// Decodes every sequence, then applies errors to each; the first unknown id in batch order raises.
pybind11::list decode_batch(const BoundEncoding& encoding, pybind11::handle batch, pybind11::handle errors,
                            pybind11::handle num_threads);
pybind11::list decode_bytes_batch(const BoundEncoding& encoding, pybind11::handle batch, pybind11::handle num_threads);

pybind11::list sorted_token_bytes(const BoundEncoding& encoding);
// (text, id) tuples of the special tokens.
pybind11::list special_token_items(const BoundEncoding& encoding);
// (bytes, id) tuples of the mergeable tokens.
pybind11::list mergeable_rank_items(const BoundEncoding& encoding);

}  // namespace quillex::native_bindings
