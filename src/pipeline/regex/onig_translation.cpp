/*
 * Rewrites an Oniguruma regex as a PCRE2 pattern, or throws std::invalid_argument through refuse
 * for syntax it does not rewrite. A Translator walks the pattern once with the cursor at_;
 * atom_or_operator dispatches on the next character and returns that construct's rewrite. Each
 * literal becomes a \x{..} escape. Each class, shorthand and \p property becomes a CodePointSet
 * spelled as explicit ranges by ranges_of. A stack of per-group flags and top_caseless_ track
 * where (?i) is in force, since under it only ASCII literals and letter-free classes are accepted.
 */
#include "pipeline/regex/onig_translation.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pipeline/regex/code_point_sets.h"
#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;
using namespace regex_sets;  // NOLINT: the sets are this file's vocabulary

namespace {

[[noreturn]] void refuse(std::string_view what) {
  throw std::invalid_argument("the regex uses " + std::string(what) + ", which is not supported");
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : pattern_(pattern) {}

  // Each atom_or_operator call consumes at least one character; quantifiers and | pass through
  // unchanged, so they apply to the rewritten atom before them.
  std::string translate() {
    std::string out;
    while (at_ < pattern_.size()) out += atom_or_operator();
    if (!group_is_caseless_.empty()) refuse("an unbalanced parenthesis");
    return out;
  }

 private:
  bool caseless() const {
    for (const bool flag : group_is_caseless_) {
      if (flag) return true;
    }
    return top_caseless_;
  }

  std::uint32_t next_char() { return u::next_code_point(pattern_, at_); }

  // Hex escapes need no further quoting of PCRE2 metacharacters; under (?i), (?i)a passes while a
  // non-ASCII literal refuses.
  std::string literal(std::uint32_t cp) {
    if (caseless() && cp >= 0x80) refuse("(?i) on characters beyond ASCII");
    return hex_escape(cp);
  }

  // An empty set becomes (?!), which never matches, and its negation a class of every code point,
  // because ranges_of returns nothing to bracket.
  std::string set_class(const CodePointSet& set, bool negated) {
    if (caseless()) refuse("(?i) on a character class of properties");
    const std::string ranges = ranges_of(set);
    if (ranges.empty()) return negated ? "[\\x{0}-\\x{10ffff}]" : "(?!)";
    return (negated ? "[^" : "[") + ranges + "]";
  }

  // An escape outside a class: what it stands for, or false when it is a
  // class shorthand handled by `set` (then `set`/`negated` are filled).
  bool shorthand_class(char letter, CodePointSet& set, bool& negated) {
    // The upper-case letters \S \D \W \H are the negations; negated is set even for non-shorthand
    // letters, and callers then overwrite or ignore it.
    negated = letter >= 'A' && letter <= 'Z';
    switch (letter) {
      case 's':
      case 'S':
        set = [](std::uint32_t cp) { return u::is_white_space(cp); };
        return true;
      case 'd':
      case 'D':
        set = [](std::uint32_t cp) { return u::general_category(cp) == u::kNd; };
        return true;
      case 'w':
      case 'W':
        // Oniguruma's word characters: Unicode's (Alphabetic, marks, decimal
        // digits, connector punctuation) without Join_Control, and below 256
        // those of ISO-8859-1's table, which adds ² ³ ¹ ¼ ½ ¾.
        set = CodePointSet(
            [](std::uint32_t cp) {
              if (cp == 0xB2 || cp == 0xB3 || cp == 0xB9 || cp == 0xBC || cp == 0xBD || cp == 0xBE) return true;
              return u::is_regex_word(cp) && cp != 0x200C && cp != 0x200D;
            },
            {0xB2, 0xB4, 0xB9, 0xBA, 0xBC, 0xBF, 0x200C, 0x200E});
        return true;
      case 'h':
      case 'H':
        set = CodePointSet(
            [](std::uint32_t cp) {
              return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
            },
            {'0', '9' + 1, 'A', 'F' + 1, 'a', 'f' + 1});
        return true;
      default:
        return false;
    }
  }

  // After "\p" or "\P": "{Name}" or "{^Name}".
  CodePointSet property(bool& negated) {
    // The name runs from after '{' to the first '}': \p{^Lu} gives "^Lu", and the leading ^ flips
    // negated, so \P{^Lu} means Lu.
    if (at_ >= pattern_.size() || pattern_[at_] != '{') refuse("\\p without braces");
    const std::size_t close = pattern_.find('}', at_);
    if (close == std::string_view::npos) refuse("an unterminated \\p{");
    std::string name(pattern_.substr(at_ + 1, close - at_ - 1));
    at_ = close + 1;
    if (!name.empty() && name[0] == '^') {
      negated = !negated;
      name.erase(0, 1);
    }
    const std::uint32_t mask = category_mask(name);
    return [mask](std::uint32_t cp) { return (category_bits(cp) & mask) != 0; };
  }

  // Braced form reads up to '}', unbraced up to digits_max hex digits. Digit counts outside
  // digits_min..8 and values above U+10FFFF refuse, so the value fits in 32 bits. "\x{1F600}"
  // gives 0x1F600 with at_ past '}'; "\x41z" gives 0x41 and stops before z.
  std::uint32_t hex_value(std::size_t digits_min, std::size_t digits_max, bool braced) {
    std::size_t end = at_;
    if (braced) {
      end = pattern_.find('}', at_);
      if (end == std::string_view::npos) refuse("an unterminated \\x{");
    } else {
      while (end < pattern_.size() && end - at_ < digits_max &&
             std::isxdigit(static_cast<unsigned char>(pattern_[end])))
        ++end;
    }
    const std::string_view digits = pattern_.substr(at_, end - at_);
    if (digits.size() < digits_min || digits.size() > 8) refuse("a malformed hexadecimal escape");
    std::uint32_t value = 0;
    for (const char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) refuse("a malformed hexadecimal escape");
      value = value * 16 +
              static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 32) - 'a' + 10);
      if (value > 0x10FFFF) refuse("a code point beyond U+10FFFF");
    }
    at_ = braced ? end + 1 : end;
    return value;
  }

  // An escaped character that stands for itself (after the backslash), as
  // a code point; refuses the escapes with other meanings.
  std::uint32_t escaped_code_point(char letter) {
    switch (letter) {
      case 't':
        return '\t';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      case 'a':
        return '\a';
      case 'e':
        return 0x1B;
      case 'x':
        if (at_ < pattern_.size() && pattern_[at_] == '{') {
          ++at_;
          return hex_value(1, 8, true);
        }
        return hex_value(1, 2, false);
      case 'u':
        return hex_value(4, 4, false);
      default:
        break;
    }
    // Other ASCII letter or digit escapes refuse, such as the backreferences \1 and \k;
    // punctuation such as \. stands for itself.
    if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') || (letter >= '0' && letter <= '9')) {
      refuse(std::string("the escape \\") + letter);
    }
    return static_cast<unsigned char>(letter);
  }

  std::string escape_outside_class() {
    if (at_ >= pattern_.size()) refuse("a trailing backslash");
    const char letter = pattern_[at_];
    if (static_cast<unsigned char>(letter) >= 0x80) return literal(next_char());
    ++at_;
    CodePointSet set;
    bool negated = false;
    if (shorthand_class(letter, set, negated)) return set_class(set, negated);
    switch (letter) {
      case 'p':
      case 'P': {
        negated = letter == 'P';
        const CodePointSet property_set = property(negated);
        return set_class(property_set, negated);
      }
      case 'A':
        return "\\A";
      case 'z':
        return "\\z";
      case 'Z':
        return "\\Z";
      case 'b':
      case 'B': {
        CodePointSet word;
        bool unused;
        // A boundary is rebuilt from the \w set as lookarounds where the characters before and
        // after differ in being word characters; at the text's ends the missing side counts as
        // non-word. \B is the negated boundary.
        shorthand_class('w', word, unused);
        const std::string w = "[" + ranges_of(word) + "]";
        const std::string boundary = "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        return letter == 'b' ? boundary : "(?!" + boundary + ")";
      }
      default:
        return literal(escaped_code_point(letter));
    }
  }

  // A class member that is one code point (possibly escaped), or false
  // when the member at `at_` is a set.
  bool class_code_point(std::uint32_t& cp, CodePointSet& set, bool& negated) {
    // An unescaped '[' refuses and so does &&; anything else is one literal code point, including
    // '-' and '^' when not in their special positions.
    if (pattern_[at_] != '\\') {
      if (pattern_[at_] == '[') refuse("a nested character class or a POSIX bracket");
      if (pattern_.compare(at_, 2, "&&") == 0) refuse("a class intersection (&&)");
      cp = next_char();
      return true;
    }
    ++at_;
    if (at_ >= pattern_.size()) refuse("a trailing backslash");
    const char letter = pattern_[at_];
    if (static_cast<unsigned char>(letter) >= 0x80) {
      cp = next_char();
      return true;
    }
    ++at_;
    if (shorthand_class(letter, set, negated)) return false;
    if (letter == 'p' || letter == 'P') {
      negated = letter == 'P';
      set = property(negated);
      return false;
    }
    // Inside a class \b is backspace, not a boundary.
    if (letter == 'b') {
      cp = '\b';
      return true;
    }
    cp = escaped_code_point(letter);
    return true;
  }

  std::string char_class() {
    ++at_;  // '['
    bool negated_class = false;
    if (at_ < pattern_.size() && pattern_[at_] == '^') {
      negated_class = true;
      ++at_;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::vector<CodePointSet> sets;
    bool first = true;
    bool has_letters = false;
    while (true) {
      if (at_ >= pattern_.size()) refuse("an unterminated character class");
      if (pattern_[at_] == ']' && !first) {
        ++at_;
        break;
      }
      if (pattern_[at_] == ']' && first) refuse("a ']' first in a class");
      first = false;
      std::uint32_t low;
      CodePointSet set;
      bool negated = false;
      if (!class_code_point(low, set, negated)) {
        if (negated) {
          // A negated member such as \W or \P{L} is stored as its complement with the same breaks,
          // since negation does not move where the answer changes.
          sets.push_back(CodePointSet([set](std::uint32_t cp) { return !set(cp); }, set.breaks));
        } else {
          sets.push_back(set);
        }
        continue;
      }
      std::uint32_t high = low;
      // '-' makes a range only when a character other than ']' follows, so [a-] holds a and '-',
      // the '-' being read as the next member.
      if (at_ + 1 < pattern_.size() && pattern_[at_] == '-' && pattern_[at_ + 1] != ']') {
        ++at_;
        CodePointSet unused_set;
        bool unused_negated;
        if (!class_code_point(high, unused_set, unused_negated)) refuse("a range ending in a class shorthand");
        if (high < low) refuse("a range out of order");
      }
      // Set for an ASCII letter endpoint, any range reaching past ASCII, or a range with a letter
      // at either end; [!-a] sets it, [0-9] does not.
      if (low < 0x80 && std::isalpha(static_cast<int>(low))) has_letters = true;
      if (high >= 0x80 ||
          (high != low && (std::isalpha(static_cast<int>(low)) || std::isalpha(static_cast<int>(high)))))
        has_letters = true;
      ranges.emplace_back(low, high);
    }
    if (caseless() && (!sets.empty() || has_letters)) {
      // Case folding of a class is Oniguruma's own business; only classes
      // without letters are read the same with and without (?i).
      refuse("(?i) on a character class with letters");
    }
    // Each range gives its start and one past its end, and member sets add their breaks: [a-c\d]
    // gives 0x61 and 0x64 plus whatever \d carries.
    std::vector<std::uint32_t> breaks;
    for (const auto& [low, high] : ranges) {
      breaks.push_back(low);
      breaks.push_back(high + 1);
    }
    for (const CodePointSet& set : sets) breaks.insert(breaks.end(), set.breaks.begin(), set.breaks.end());
    const CodePointSet member(
        [ranges, sets](std::uint32_t cp) {
          for (const auto& [low, high] : ranges) {
            if (cp >= low && cp <= high) return true;
          }
          for (const CodePointSet& set : sets) {
            if (set(cp)) return true;
          }
          return false;
        },
        std::move(breaks));
    const std::string inside = ranges_of(member);
    if (inside.empty()) return negated_class ? "[\\x{0}-\\x{10ffff}]" : "(?!)";
    return (negated_class ? "[^" : "[") + inside + "]";
  }

  // Each group pushes whether it is caseless, and ')' pops, so stack depth is nesting depth.
  // Accepted: (, (?:, (?=, (?!, (?>, (?<=, (?<!, (?i: and (?i); named groups, other flags and
  // forms such as (?i-m) refuse.
  std::string group_open() {
    ++at_;  // '('
    if (at_ >= pattern_.size() || pattern_[at_] != '?') {
      group_is_caseless_.push_back(false);
      return "(";
    }
    ++at_;
    if (at_ >= pattern_.size()) refuse("an unterminated group");
    const char kind = pattern_[at_];
    if (kind == ':' || kind == '=' || kind == '!' || kind == '>') {
      ++at_;
      group_is_caseless_.push_back(false);
      return std::string("(?") + kind;
    }
    if (kind == '<' && at_ + 1 < pattern_.size() && (pattern_[at_ + 1] == '=' || pattern_[at_ + 1] == '!')) {
      const char look = pattern_[at_ + 1];
      at_ += 2;
      group_is_caseless_.push_back(false);
      return std::string("(?<") + look;
    }
    if (kind == 'i') {
      ++at_;
      if (at_ < pattern_.size() && pattern_[at_] == ':') {
        ++at_;
        group_is_caseless_.push_back(true);
        return "(?i:";
      }
      if (at_ < pattern_.size() && pattern_[at_] == ')') {
        ++at_;
        // (?i) lasts to the end of the enclosing group.
        if (group_is_caseless_.empty()) {
          top_caseless_ = true;
        } else {
          group_is_caseless_.back() = true;
        }
        return "(?i)";
      }
    }
    refuse("the group syntax (?" + std::string(1, kind) + "...");
  }

  // A '{' that starts no interval stands for itself, as in Oniguruma.
  std::string literal_brace() {
    ++at_;
    return "\\{";
  }

  // An interval needs decimal digits as {n}, {n,}, {,m} or {n,m}; {}, {,}, {a} or a '{' with no
  // '}' become a literal brace. {,5} is written {0,5}.
  std::string quantifier_braces() {
    const std::size_t close = pattern_.find('}', at_);
    if (close == std::string_view::npos) return literal_brace();
    const std::string_view inside = pattern_.substr(at_ + 1, close - at_ - 1);
    const std::size_t comma = inside.find(',');
    const auto digits = [](std::string_view s) {
      for (const char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      }
      return true;
    };
    const bool interval = comma == std::string_view::npos ? !inside.empty() && digits(inside)
                                                          : digits(inside.substr(0, comma)) &&
                                                                digits(inside.substr(comma + 1)) && inside.size() > 1;
    if (!interval) return literal_brace();
    at_ = close + 1;
    if (at_ < pattern_.size() && pattern_[at_] == '+') refuse("a possessive interval {n,m}+");
    std::string out = "{";
    if (comma == 0) out += "0";
    out += std::string(inside) + "}";
    return out;
  }

  std::string atom_or_operator() {
    const char c = pattern_[at_];
    switch (c) {
      case '\\':
        ++at_;
        return escape_outside_class();
      case '[':
        return char_class();
      case '(':
        return group_open();
      case ')':
        ++at_;
        if (group_is_caseless_.empty()) refuse("an unbalanced parenthesis");
        group_is_caseless_.pop_back();
        return ")";
      // ^ is rewritten to match at the start or right after a newline, and $ before a newline or
      // at the end, so both act per line; . becomes any code point except \n.
      case '^':
        ++at_;
        return "(?<![^\\n])";
      case '$':
        ++at_;
        return "(?=\\n|\\z)";
      case '.':
        ++at_;
        return "[^\\n]";
      case '{':
        return quantifier_braces();
      case '*':
      case '+':
      case '?':
      case '|':
        ++at_;
        return std::string(1, c);
      default:
        return literal(next_char());
    }
  }

  // pattern_ views the caller's string, which must outlive the Translator; at_ is the byte offset
  // of the next unread character.
  std::string_view pattern_;
  std::size_t at_ = 0;
  std::vector<bool> group_is_caseless_;
  bool top_caseless_ = false;
};

}  // namespace

std::string pcre2_pattern_of_onig(std::string_view pattern) {
  // Validating first means every code point next_char reads comes from well-formed UTF-8.
  if (!u::is_valid_utf8(pattern)) throw std::invalid_argument("the regex is not valid UTF-8");
  return Translator(pattern).translate();
}

}  // namespace quillex
