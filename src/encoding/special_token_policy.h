// What one call does with special tokens: which ones it encodes as their
// reserved ids (`allowed`), and which texts make it refuse the input
// (`disallowed`: special tokens, and any other strings the caller names, as
// the publishers' tool allows).
//
// The default refuses every special token and allows none, so that text from
// users cannot smuggle in a control token:
//   encode("<|endoftext|>")                          => refused
//   encode("<|endoftext|>", allowed = all)           => [100257]
//   encode("<|endoftext|>", disallowed = none)       => [27, 91, 8862, 728, 428, 91, 29]
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/special_tokens.h"

namespace quillex {

struct SpecialTokenPolicy {
  TokenSet allowed;
  TokenSet disallowed;
  std::vector<std::string> disallowed_texts;  // strings that are no special token
  // The caller's allowed set held items that can name no token; the call is
  // refused for it once the check for disallowed texts has passed.
  bool allowed_has_other_items = false;

  bool refuses_nothing() const { return disallowed_texts.empty() && disallowed.empty(); }
};

// Thrown by a call that finds a disallowed text; `text()` is what it found.
class DisallowedSpecialToken : public std::runtime_error {
 public:
  explicit DisallowedSpecialToken(std::string_view found)
      : std::runtime_error("disallowed special token"), found_(found) {}
  const std::string& text() const { return found_; }

 private:
  std::string found_;
};

// Throws DisallowedSpecialToken for the first disallowed text in `text` (the
// longest of those that start at the first place one does).
void refuse_disallowed(const SpecialTokens& special_tokens, const SpecialTokenPolicy& policy, std::string_view text);

}  // namespace quillex
