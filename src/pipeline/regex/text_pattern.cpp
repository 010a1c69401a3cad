/*
 * Builds the literal and PCRE2 forms of a TextPattern and the per-text Search that finds one match
 * at a time in them. regex() first builds a PieceSplitter for the pattern text and keeps it
 * whenever its kind is anything but "regex", so no PCRE2 code is made then. Otherwise the pattern
 * is rewritten, compiled in UTF mode and JIT-compiled. The shared Compiled holder owns the
 * pcre2_code. Each Search allocates its own match data from that code, so concurrent searches
 * never write to shared state.
 */
#include "pipeline/regex/text_pattern.h"

#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pipeline/regex/onig_translation.h"

namespace quillex {

// Owns the compiled code and frees it when the last TextPattern sharing it goes.
struct TextPattern::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

TextPattern TextPattern::literal(std::string_view text) {
  TextPattern pattern;
  pattern.literal_ = std::string(text);
  return pattern;
}

TextPattern TextPattern::regex(std::string_view pattern_text) {
  TextPattern pattern;
  auto scanner = std::make_shared<PieceSplitter>(pattern_text);
  // Any kind other than "regex" means the splitter runs this pattern itself, so the pattern is
  // neither translated nor compiled.
  if (scanner->kind() != "regex") {
    pattern.scanner_ = std::move(scanner);
    return pattern;
  }
  const std::string translated = pcre2_pattern_of_onig(pattern_text);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed explicitly, so the translated text need not end in a NUL.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   PCRE2_UTF | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("the regex does not compile: " + std::string(reinterpret_cast<char*>(message)));
  }
  // Its result is not checked: when JIT compilation fails, pcre2_match uses the interpreter
  // instead.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto compiled = std::make_shared<Compiled>();
  compiled->code = code;
  pattern.regex_ = std::move(compiled);
  return pattern;
}

std::size_t TextPattern::next_char(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

TextPattern::Search::Search(const TextPattern& pattern) : pattern_(pattern) {
  if (!pattern.regex_) return;
  // The match data is sized from the pattern's own capture groups, and one belongs to each Search.
  match_data_ = pcre2_match_data_create_from_pattern(pattern.regex_->code, nullptr);
  if (match_data_ == nullptr) throw std::bad_alloc();
}

TextPattern::Search::~Search() { pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_)); }

bool TextPattern::Search::find(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const {
  const std::string& literal = pattern_.literal_;
  if (!pattern_.regex_) {
    if (literal.empty()) return false;  // never built: the reader refuses empty patterns
    const std::size_t found = text.find(literal, from);
    if (found == std::string_view::npos) return false;
    start = found;
    end = found + literal.size();
    return true;
  }
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  // `from` is given as the start offset, not by cutting the text, so ^ and lookbehinds still see
  // the bytes before it.
  const int found = pcre2_match(pattern_.regex_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                                PCRE2_NO_UTF_CHECK, data, nullptr);
  if (found < 0) {
    if (found == PCRE2_ERROR_NOMATCH) return false;
    // Any other negative code, such as a hit match limit, means no answer rather than no match.
    throw std::runtime_error("the regex gave up on this text (PCRE2 error " + std::to_string(found) + ")");
  }
  const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data);
  // Pair 0 of the ovector is the whole match.
  start = span[0];
  end = span[1];
  if (end < start) end = start;  // \K cannot be written, but stay safe
  return true;
}

}  // namespace quillex
