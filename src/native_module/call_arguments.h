// Conversions of the arguments of CoreEncoding's methods, with the errors
// that tiktoken gives for the same arguments, so that code written for it
// sees the same exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/types.h"
#include "encoding/encoding.h"
#include "encoding/special_token_policy.h"

namespace quillex::native_bindings {

// Token ids as the caller gave them (0..2**32-1; OverflowError outside). Ids
// above the engine's range can name no token; they are kept apart, as
// `beyond`, so that errors can quote them.
struct TokenIds {
  IdSequence ids;                                             // beyond the range: -1
  std::vector<std::pair<std::size_t, std::uint32_t>> beyond;  // (position, id)
  std::int64_t original(std::size_t position) const;
};
TokenIds token_ids(pybind11::handle tokens);
std::uint32_t token_id(pybind11::handle token);

// allowed_special / disallowed_special: "all" or collections of str.
SpecialTokenPolicy special_token_policy(const Encoding& encoding, pybind11::handle allowed_special,
                                        pybind11::handle disallowed_special);
TokenSet allowed_tokens(const Encoding& encoding, pybind11::handle allowed_special);

// The bytes of a str (strict UTF-8) or a bytes object, as tiktoken's methods
// that take "text_or_bytes" read them.
std::string text_or_bytes(pybind11::handle value);

// The worker threads for a batch, from num_threads as a thread pool takes it.
std::size_t thread_count(pybind11::handle num_threads, std::size_t items);

// The ValueError tiktoken raises for a disallowed special token.
[[noreturn]] void raise_disallowed(const DisallowedSpecialToken& found);

}  // namespace quillex::native_bindings
