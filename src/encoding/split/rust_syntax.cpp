/*
 * Rewrites a pattern in Rust regex syntax into PCRE2 syntax in one left-to-right pass.
 * Rewriter::run sends each backslash to escape(), each other character inside a class to
 * in_class_char(), and each '[' outside one to open_class(). Everything else is copied. Free
 * helpers build the replacement texts: \w as a class, boundaries as look-arounds, property names
 * turned into PCRE2 short names or the sc: form, and POSIX classes as explicit ASCII ranges. The
 * pass keeps the read position, the start of the current construct and whether it is inside a
 * class. Every emit records, for each output byte, the input offset it stands for, so that PCRE2's
 * error offsets can be mapped back.
 */
#include "encoding/split/rust_syntax.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace quillex {
namespace {

// Rust's Unicode \w, as the items of a class.
constexpr std::string_view kWordItems = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";

// For example, negated gives "[^\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]".
std::string word_class(bool negated) { return std::string(negated ? "[^" : "[") + std::string(kWordItems) + "]"; }

enum class Boundary { kWord, kNotWord, kStart, kEnd, kStartHalf, kEndHalf };

// Rust's word boundaries as look-arounds on its \w.
std::string word_boundary(Boundary boundary) {
  const std::string word = word_class(false);
  const std::string after_word = "(?<=" + word + ")", not_after_word = "(?<!" + word + ")";
  const std::string before_word = "(?=" + word + ")", not_before_word = "(?!" + word + ")";
  switch (boundary) {
    case Boundary::kWord:
      // A boundary is a word character behind and none ahead, or the reverse. The negative
      // look-arounds succeed at the text's ends, so those ends count as non-word.
      return "(?:" + after_word + not_before_word + "|" + not_after_word + before_word + ")";
    case Boundary::kNotWord:
      // \B is the case where both sides agree: word on both sides, or non-word on both.
      return "(?:" + after_word + before_word + "|" + not_after_word + not_before_word + ")";
    case Boundary::kStart:
      return not_after_word + before_word;
    case Boundary::kEnd:
      return after_word + not_before_word;
    case Boundary::kStartHalf:
      return not_after_word;
    case Boundary::kEndHalf:
      // kEndHalf leaves the switch and takes the final return, which is the bare "not before a
      // word" check.
      break;
  }
  return not_before_word;
}

// Lower case, without spaces, underscores and hyphens: Rust's loose
// matching of property names.
std::string loose(std::string_view name) {
  // For example, "Uppercase_Letter" becomes "uppercaseletter", the form used as keys in
  // general_category.
  std::string out;
  for (const char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The short name of a general category given by any of its names, or "".
std::string_view general_category(const std::string& name) {
  // Keys are loose names; values are PCRE2's spellings. "L&" is PCRE2's name for cased letters.
  // The scan is linear and is run once per property escape.
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"l", "L"},
      {"letter", "L"},
      {"lc", "L&"},
      {"l&", "L&"},
      {"casedletter", "L&"},
      {"lu", "Lu"},
      {"uppercaseletter", "Lu"},
      {"ll", "Ll"},
      {"lowercaseletter", "Ll"},
      {"lt", "Lt"},
      {"titlecaseletter", "Lt"},
      {"lm", "Lm"},
      {"modifierletter", "Lm"},
      {"lo", "Lo"},
      {"otherletter", "Lo"},
      {"m", "M"},
      {"mark", "M"},
      {"combiningmark", "M"},
      {"mn", "Mn"},
      {"nonspacingmark", "Mn"},
      {"mc", "Mc"},
      {"spacingmark", "Mc"},
      {"me", "Me"},
      {"enclosingmark", "Me"},
      {"n", "N"},
      {"number", "N"},
      {"nd", "Nd"},
      {"decimalnumber", "Nd"},
      {"digit", "Nd"},
      {"nl", "Nl"},
      {"letternumber", "Nl"},
      {"no", "No"},
      {"othernumber", "No"},
      {"p", "P"},
      {"punctuation", "P"},
      {"punct", "P"},
      {"pc", "Pc"},
      {"connectorpunctuation", "Pc"},
      {"pd", "Pd"},
      {"dashpunctuation", "Pd"},
      {"ps", "Ps"},
      {"openpunctuation", "Ps"},
      {"pe", "Pe"},
      {"closepunctuation", "Pe"},
      {"pi", "Pi"},
      {"initialpunctuation", "Pi"},
      {"pf", "Pf"},
      {"finalpunctuation", "Pf"},
      {"po", "Po"},
      {"otherpunctuation", "Po"},
      {"s", "S"},
      {"symbol", "S"},
      {"sm", "Sm"},
      {"mathsymbol", "Sm"},
      {"sc", "Sc"},
      {"currencysymbol", "Sc"},
      {"sk", "Sk"},
      {"modifiersymbol", "Sk"},
      {"so", "So"},
      {"othersymbol", "So"},
      {"z", "Z"},
      {"separator", "Z"},
      {"zs", "Zs"},
      {"spaceseparator", "Zs"},
      {"zl", "Zl"},
      {"lineseparator", "Zl"},
      {"zp", "Zp"},
      {"paragraphseparator", "Zp"},
      {"c", "C"},
      {"other", "C"},
      {"cc", "Cc"},
      {"control", "Cc"},
      {"cntrl", "Cc"},
      {"cf", "Cf"},
      {"format", "Cf"},
      {"cs", "Cs"},
      {"surrogate", "Cs"},
      {"co", "Co"},
      {"privateuse", "Co"},
      {"cn", "Cn"},
      {"unassigned", "Cn"},
  };
  for (const auto& [alias, short_name] : kNames) {
    if (name == alias) return short_name;
  }
  return {};
}

bool pcre2_knows_script(std::string_view name) {
  const std::string probe = "\\p{sc:" + std::string(name) + "}";
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Probes by compiling \p{sc:name} with the default context. Any compile failure returns null,
  // and freeing null does nothing.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(probe.data()), probe.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  pcre2_code_free(code);
  return code != nullptr;
}

// \p{name} or \P{name} (negated) in PCRE2's spelling.
std::string property(std::string_view name, bool negated) {
  // A '^' inside the braces flips the negation, so \P{^Greek} behaves as \p{Greek}.
  bool caret = !name.empty() && name[0] == '^';
  if (caret) name.remove_prefix(1);
  if (caret) negated = !negated;
  const char* const p = negated ? "\\P{" : "\\p{";
  std::string key = loose(name);
  // Only the first matching prefix is removed. For example, "gc=Lu" becomes "lu", which
  // general_category maps to "Lu".
  for (const std::string_view prefix : {"gc=", "gc:", "generalcategory=", "generalcategory:"}) {
    if (key.compare(0, prefix.size(), prefix) == 0) {
      key.erase(0, prefix.size());
      break;
    }
  }
  if (const std::string_view short_name = general_category(key); !short_name.empty()) {
    return p + std::string(short_name) + "}";
  }
  // Assigned is written as "not unassigned". Its negation flips the sign rather than using the
  // \P/\p chosen above.
  if (key == "assigned") return negated ? "\\p{Cn}" : "\\P{Cn}";
  // The probe uses the name as written, not its loose form. For example, \p{Greek} becomes
  // \p{sc:Greek} when PCRE2 accepts that spelling.
  if (name.find_first_of("=:") == std::string_view::npos && pcre2_knows_script(name)) {
    return p + std::string("sc:") + std::string(name) + "}";
  }
  // Anything else passes through unchanged for PCRE2 to accept or reject.
  return p + std::string(name) + "}";
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Rust's POSIX classes, which are ASCII only.
bool posix_ranges(std::string_view name, Ranges& ranges) {
  // Each bounds string holds first/last pairs of characters. For example, "!/:@[`{~" gives !-/,
  // :-@, [-` and {-~, and "\t\t  " gives tab and space.
  static const std::pair<std::string_view, std::string_view> kClasses[] = {
      {"alnum", "09AZaz"}, {"alpha", "AZaz"}, {"blank", "\t\t  "},  {"digit", "09"},
      {"graph", "!~"},     {"lower", "az"},   {"print", " ~"},      {"punct", "!/:@[`{~"},
      {"space", "\t\r  "}, {"upper", "AZ"},   {"word", "09AZ__az"}, {"xdigit", "09AFaf"},
  };
  // These two have control-character bounds, so they are listed as code points. The comma
  // expression assigns the ranges and then returns true.
  if (name == "ascii") return ranges = {{0x00, 0x7F}}, true;
  if (name == "cntrl") return ranges = {{0x00, 0x1F}, {0x7F, 0x7F}}, true;
  for (const auto& [class_name, bounds] : kClasses) {
    if (name != class_name) continue;
    ranges.clear();
    for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
      ranges.emplace_back(static_cast<unsigned char>(bounds[i]), static_cast<unsigned char>(bounds[i + 1]));
    }
    return true;
  }
  return false;
}

// Expects sorted ranges that do not overlap. For example, {0x30-0x39} becomes {0x00-0x2F,
// 0x3A-0x10FFFF}.
Ranges complement(const Ranges& ranges) {
  Ranges out;
  std::uint32_t next = 0;
  for (const auto& [first, last] : ranges) {
    if (first > next) out.emplace_back(next, first - 1);
    next = last + 1;
  }
  out.emplace_back(next, 0x10FFFF);
  return out;
}

std::string class_items(const Ranges& ranges) {
  std::string out;
  char buffer[32];
  for (const auto& [first, last] : ranges) {
    // The widest item, "\x{10FFFF}-\x{10FFFF}", is 21 characters, which fits the buffer.
    std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", first, last);
    out += buffer;
  }
  return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

class Rewriter {
 public:
  explicit Rewriter(std::string_view pattern) : in_(pattern) {}

  Pcre2Pattern run() {
    while (at_ < in_.size()) {
      // Each construct records its start here, so everything it emits maps to it.
      origin_ = at_;
      const char c = in_[at_];
      // Backslash is tested first, so escapes are rewritten both inside and outside classes.
      if (c == '\\') {
        escape();
      } else if (in_class_) {
        in_class_char(c);
      } else if (c == '[') {
        open_class();
      } else {
        emit(c);
        ++at_;
      }
    }
    return std::move(out_);
  }

 private:
  void open_class() {
    in_class_ = true;
    emit('[');
    ++at_;
    // A ']' first in a class is the character itself, in both syntaxes.
    for (const char c : {'^', ']'}) {
      if (at_ < in_.size() && in_[at_] == c) {
        origin_ = at_++;
        emit(c);
      }
    }
  }

  void in_class_char(char c) {
    // The ']' itself is still emitted below.
    if (c == ']') {
      in_class_ = false;
    } else if (c == '[' && in_.compare(at_, 2, "[:") == 0) {
      const std::size_t close = in_.find(":]", at_ + 2);
      if (close != std::string_view::npos) {
        std::string_view name = in_.substr(at_ + 2, close - at_ - 2);
        const bool negated = !name.empty() && name[0] == '^';
        if (negated) name.remove_prefix(1);
        Ranges ranges;
        if (posix_ranges(name, ranges)) {
          emit(class_items(negated ? complement(ranges) : ranges));
          at_ = close + 2;
          return;
        }
      }
    }
    emit(c);
    ++at_;
  }

  void escape() {
    // A lone trailing backslash is copied for PCRE2 to reject.
    if (at_ + 1 >= in_.size()) {
      emit(in_.substr(at_));
      at_ = in_.size();
      return;
    }
    const char e = in_[at_ + 1];
    at_ += 2;
    switch (e) {
      case 's':
        emit("\\p{White_Space}");
        return;
      case 'S':
        emit("\\P{White_Space}");
        return;
      case 'w':
        // Inside a class only the items are emitted, since a bracketed class there would be read
        // as literal characters.
        emit(in_class_ ? std::string(kWordItems) : word_class(false));
        return;
      case 'W':
        emit(in_class_ ? "\\W" : word_class(true));
        return;
      case 'b':
        // Inside a class \b is left to PCRE2, where it is a backspace.
        if (in_class_) return emit("\\b");
        return emit(word_boundary(special_boundary()));
      case 'B':
        return emit(in_class_ ? "\\B" : word_boundary(Boundary::kNotWord));
      case '<':
      case '>':
        // std::string{'\\', e} is the two-character escape, copied unchanged.
        return emit(in_class_ ? std::string{'\\', e} : word_boundary(e == '<' ? Boundary::kStart : Boundary::kEnd));
      case 'h':
        // fancy-regex's \h is a hexadecimal digit, PCRE2's a horizontal space.
        return emit(in_class_ ? "0-9A-Fa-f" : "[0-9A-Fa-f]");
      case 'H':
        return emit(in_class_ ? "\\H" : "[^0-9A-Fa-f]");
      case 'p':
      case 'P':
        property_escape(e == 'P');
        return;
      case 'u':
      case 'U':
        code_point_escape(e == 'u' ? 4 : 8, e);
        return;
      default:
        // Any other escape is copied verbatim, for example \d, \n or \x{41}.
        emit('\\');
        emit(e);
    }
  }

  // After \b: \b{start}, \b{end}, \b{start-half}, \b{end-half}, or
  // the plain word boundary.
  Boundary special_boundary() {
    static const std::pair<std::string_view, Boundary> kNames[] = {
        {"{start}", Boundary::kStart},
        {"{end}", Boundary::kEnd},
        {"{start-half}", Boundary::kStartHalf},
        {"{end-half}", Boundary::kEndHalf},
    };
    for (const auto& [name, boundary] : kNames) {
      // Matched right after "\b". For example, "\b{start}" consumes "{start}" and gives kStart.
      if (in_.compare(at_, name.size(), name) == 0) {
        at_ += name.size();
        return boundary;
      }
    }
    return Boundary::kWord;
  }

  void property_escape(bool negated) {
    if (at_ < in_.size() && in_[at_] == '{') {
      const std::size_t close = in_.find('}', at_);
      // With no closing brace, only \p or \P is emitted; the '{' and what follows are copied by
      // the main loop for PCRE2 to judge.
      if (close == std::string_view::npos) {
        emit(negated ? "\\P" : "\\p");
        return;
      }
      emit(property(in_.substr(at_ + 1, close - at_ - 1), negated));
      at_ = close + 1;
    } else if (at_ < in_.size()) {
      // The one-letter form, so \pL is rewritten as property "L" and becomes \p{L}.
      emit(property(in_.substr(at_, 1), negated));
      ++at_;
    } else {
      emit(negated ? "\\P" : "\\p");
    }
  }

  // \u0041, \u{41}, \U00000041, \U{41}; anything else is left for PCRE2
  // to refuse.
  void code_point_escape(std::size_t digits, char letter) {
    // [first, last) will delimit the hex digits. An empty range means the escape is not taken.
    std::size_t first = at_, last = at_;
    if (at_ < in_.size() && in_[at_] == '{') {
      first = at_ + 1;
      last = in_.find('}', first);
      if (last == std::string_view::npos) last = first;
    } else {
      while (last < in_.size() && last - first < digits && is_hex(in_[last])) ++last;
      if (last - first != digits) last = first;
    }
    bool hex = last > first;
    for (std::size_t i = first; i < last; ++i) hex = hex && is_hex(in_[i]);
    // at_ is left just after the letter, so the following characters are copied normally and PCRE2
    // reports the escape.
    if (!hex) {
      emit('\\');
      emit(letter);
      return;
    }
    emit("\\x{" + std::string(in_.substr(first, last - first)) + "}");
    at_ = in_[at_] == '{' ? last + 1 : last;
  }

  // Output written for the construct of the input that starts at `origin_`:
  // byte for byte where it is the input itself, else all at the start.
  void emit(std::string_view text) {
    // Text that equals the input at origin_ maps byte for byte. Otherwise every byte maps to
    // origin_; for example, all of "\p{White_Space}" maps to the backslash of "\s".
    const bool verbatim = in_.substr(origin_, text.size()) == text;
    for (std::size_t i = 0; i < text.size(); ++i) out_.source_offset.push_back(verbatim ? origin_ + i : origin_);
    out_.text += text;
  }
  void emit(const std::string& text) { emit(std::string_view(text)); }
  void emit(const char* text) { emit(std::string_view(text)); }
  void emit(char c) { emit(std::string_view(&c, 1)); }

  std::string_view in_;
  std::size_t at_ = 0;
  std::size_t origin_ = 0;
  bool in_class_ = false;
  Pcre2Pattern out_;
};

}  // namespace

std::size_t Pcre2Pattern::source_offset_of(std::size_t offset) const {
  // PCRE2 may report an offset at the end of the pattern; that maps to one past the last recorded
  // input offset, or 0 for an empty pattern.
  if (offset < source_offset.size()) return source_offset[offset];
  return source_offset.empty() ? 0 : source_offset.back() + 1;
}

Pcre2Pattern pcre2_syntax_of_rust_pattern(std::string_view pattern) { return Rewriter(pattern).run(); }

}  // namespace quillex
