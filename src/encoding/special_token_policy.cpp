/*
 * Throws for the earliest disallowed text in `text`. Special tokens are found through the token
 * search, and the caller's other strings through a plain substring search. When two start at the
 * same place, the longer one wins.
 */
#include "encoding/special_token_policy.h"

namespace quillex {

void refuse_disallowed(const SpecialTokens& special_tokens, const SpecialTokenPolicy& policy, std::string_view text) {
  if (policy.refuses_nothing()) return;
  std::size_t best_start = std::string_view::npos;
  std::string_view best;
  const auto consider = [&](std::size_t start, std::string_view found) {
    // An earlier start always wins; at an equal start the longer text replaces the shorter, so
    // with "ab" and "abc" both found at 2, "abc" is kept.
    if (start < best_start || (start == best_start && found.size() > best.size())) {
      best_start = start;
      best = found;
    }
  };
  SpecialTokens::Match match;
  if (!policy.disallowed.empty() && special_tokens.find(text, 0, policy.disallowed, match)) {
    consider(match.start, text.substr(match.start, match.length));
  }
  for (const std::string& other : policy.disallowed_texts) {
    // The empty string occurs everywhere: at the start, as a search finds it.
    const std::size_t start = text.find(other);
    if (start != std::string_view::npos) consider(start, text.substr(start, other.size()));
  }
  if (best_start != std::string_view::npos) throw DisallowedSpecialToken(best);
}

}  // namespace quillex
