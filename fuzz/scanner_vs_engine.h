// What the three scanner targets share: a fuzz input made into valid UTF-8
// text rich in the characters the patterns tell apart, and the check that a
// hand-written scanner cuts it exactly as PCRE2 does with the same pattern.
//
// The text, byte by byte: an ASCII byte is itself (so seed files are plain
// text); 0x80-0xBF picks a character of kPalette (whitespace of every kind,
// letters of each case class, marks, numbers of other scripts, case folds,
// 3- and 4-byte characters); 0xC0-0xFF takes the next two bytes too and makes
// any code point of them. Code points that PCRE2's own Unicode tables (older
// than the scanners') put in another class are left out: the targets check
// the scanners, not the table versions, which the Python tests check against
// tiktoken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/split/piece_splitter.h"
#include "encoding/split/regex_splitter.h"
#include "encoding/split/unicode_classes.h"
#include "fuzz_support.h"

namespace quillex_fuzz {

inline constexpr char32_t kPalette[64] = {
    // whitespace, and two characters that look like it but are not \s
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2007, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x180E, 0x200B, 0xFEFF,
    // letters: Ll, Lu, folds of s and k, Lt, Lm, Lo, 4-byte cased letters
    0x00E9, 0x00C9, 0x00DF, 0x017F, 0x212A, 0x01C5, 0x1F88, 0x02B0, 0x30FC, 0x6F22, 0x3042, 0x05D0, 0x03A9, 0x03C9,
    0x042F, 0x044F, 0x1D400, 0x1D41A, 0x10400, 0x10428, 0x0130, 0x0131,
    // marks: Mn, Mc, Me, a variation selector, a 4-byte Mn; an emoji modifier (Sk)
    0x0301, 0x0903, 0x20DD, 0xFE0F, 0xE0100, 0x1F3FD,
    // numbers: No, Nl, Nd of other scripts
    0x00B2, 0x216B, 0x0663, 0xFF15, 0x1D7D9, 0x2460,
    // punctuation, symbols, format, private use, unassigned
    0x2014, 0x2019, 0x201C, 0x2026, 0x20AC, 0x1F600, 0xE000, 0x0378, 0x00AD, 0x200D, 0x00BF, 0x00AB, 0xFFFD, 0x2F00,
    0x10FFFF, 0x1F1E6};

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the one character that `text` holds (valid UTF-8).
inline char32_t code_point_of(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  switch (text.size()) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

// Every code point whose classes (the bits the scanners read) PCRE2 gives
// otherwise than the scanners' tables, asked of PCRE2 once per process.
inline const std::vector<bool>& pcre2_disagrees() {
  static const std::vector<bool> disagrees = [] {
    std::string all;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      if (cp < 0xD800 || cp > 0xDFFF) append_utf8(all, cp);
    }
    const std::pair<const char*, std::uint8_t> classes[] = {
        {R"(\p{L})", quillex::kLetter},
        {R"(\p{N})", quillex::kNumber},
        {R"(\s)", quillex::kSpace},
        {R"(\p{M})", quillex::kMark},
        {R"([\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}])", quillex::kUpperish},
        {R"([\p{Ll}\p{Lm}\p{Lo}\p{M}])", quillex::kLowerish},
    };
    std::vector<std::uint8_t> pcre2_class(0x110000, 0);
    for (const auto& entry : classes) {
      const std::uint8_t bit = entry.second;
      quillex::RegexSplitter(entry.first).for_each_piece(all, [&](std::string_view piece) {
        pcre2_class[code_point_of(piece)] |= bit;
      });
    }
    std::vector<bool> out(0x110000, false);
    std::size_t count = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      const std::uint8_t ours = quillex::class_of_code_point(cp) & ~quillex::kLineBreak;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (ours != pcre2_class[cp]) out[cp] = true, ++count;
    }
    std::fprintf(stderr, "scanner_vs_engine: %zu code points left out, where PCRE2's tables differ\n", count);
    return out;
  }();
  return disagrees;
}

inline std::string fuzz_text(const std::uint8_t* data, std::size_t size) {
  const std::vector<bool>& disagrees = pcre2_disagrees();
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    char32_t cp;
    if (byte < 0x80) {
      cp = byte;
    } else if (byte < 0xC0) {
      cp = kPalette[byte - 0x80];
    } else {
      const std::uint32_t high = byte & 0x3F, middle = i + 1 < size ? data[++i] : 0, low = i + 1 < size ? data[++i] : 0;
      cp = ((high << 16) | (middle << 8) | low) % 0x110000;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    }
    if (!disagrees[cp]) append_utf8(text, cp);
  }
  return text;
}

inline std::vector<std::string_view> pieces(const quillex::PieceSplitter& splitter, std::string_view text) {
  std::vector<std::string_view> out;
  splitter.for_each_piece(text, [&](std::string_view piece) { out.push_back(piece); });
  return out;
}

inline std::vector<std::string_view> pieces(const quillex::RegexSplitter& splitter, std::string_view text) {
  std::vector<std::string_view> out;
  splitter.for_each_piece(text, [&](std::string_view piece) { out.push_back(piece); });
  return out;
}

// A published pattern's scanner and PCRE2 on the same pattern.
class ScannerCheck {
 public:
  explicit ScannerCheck(std::string_view pattern) : scanner_(pattern), engine_(pattern) {
    FUZZ_CHECK(scanner_.kind() != "regex");
  }

  // The scanner cuts `text` as PCRE2 does: the same pieces, non-empty, back
  // to back, covering the text.
  void check(std::string_view text) const {
    const std::vector<std::string_view> scanned = pieces(scanner_, text);
    std::size_t covered = 0;
    for (const std::string_view piece : scanned) {
      FUZZ_CHECK(!piece.empty());
      FUZZ_CHECK(piece.data() == text.data() + covered);
      covered += piece.size();
    }
    FUZZ_CHECK(covered == text.size());
    FUZZ_CHECK(scanned == pieces(engine_, text));
  }

 private:
  quillex::PieceSplitter scanner_;
  quillex::RegexSplitter engine_;
};

}  // namespace quillex_fuzz
