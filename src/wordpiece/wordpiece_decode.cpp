#include "wordpiece/wordpiece_tokenizer.h"

namespace quillex {

// A token longer than the prefix that starts with it continues the previous
// token; any other token, "##" itself included, starts a new word after a
// space. The one space that would open the text is dropped afterwards, so a
// first token that begins with a space, or a first continuation piece whose
// rest does, loses that space instead:
//   [un, ##aff] => "unaff";  [##aff, un] => "aff un";  [un, ##] => "un ##"
std::string WordPieceTokenizer::decode(const IdSequence& ids) const {
  std::string text;
  text.reserve(ids.size() * 6);  // a guess; appends grow it as needed
  for (const TokenId id : ids) {
    const std::string_view token = id_to_token.find(id);
    if (token.empty()) continue;  // a blank line, or no such line
    if (token.size() > continuation_prefix.size() &&
        token.compare(0, continuation_prefix.size(), continuation_prefix) == 0) {
      text.append(token.substr(continuation_prefix.size()));
    } else {
      text.push_back(' ');
      text.append(token);
    }
  }
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace quillex
