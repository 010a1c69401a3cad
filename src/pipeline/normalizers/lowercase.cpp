/*
 * Lowers UTF-8 text one character at a time and avoids any copy when nothing changes. A first scan
 * finds the first character that lowering would alter. The unchanged prefix is then copied and the
 * rest is lowered: ASCII by adding 32, other characters through the Unicode table, which can yield
 * up to three code points.
 */
#include "pipeline/normalizers/lowercase.h"

#include "pipeline/unicode/lowercase.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

bool lowercase_into(std::string_view text, std::string& out) {
  // ASCII is lowered in place; only the first character that changes starts
  // the copy.
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 'A' && byte <= 'Z') break;
    if (byte >= 0x80) {
      std::size_t next = at;
      const std::uint32_t cp = u::next_code_point(text, next);
      std::uint32_t lower[3];
      if (u::lower_case(cp, lower) != 1 || lower[0] != cp) break;
      // Sets at to next - 1 because the loop's ++at then lands on the next character.
      at = next - 1;
    }
  }
  if (at == text.size()) return false;
  out.append(text.substr(0, at));
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++at;
      continue;
    }
    std::uint32_t lower[3];
    const std::size_t count = u::lower_case(u::next_code_point(text, at), lower);
    for (std::size_t i = 0; i < count; ++i) u::append_utf8(out, lower[i]);
  }
  return true;
}

}  // namespace quillex
