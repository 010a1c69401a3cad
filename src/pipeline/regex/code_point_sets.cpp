/*
 * Spells CodePointSets as the inside of a PCRE2 class and maps Oniguruma general category names to
 * bit masks. property_runs scans all code points once and caches where the bits from properties_of
 * change. ranges_of adds the set's own breaks and the surrogate bounds to those starts, tests the
 * set once per stretch, and joins neighbouring accepted stretches into hex ranges. category_mask
 * normalises a name and looks it up in a fixed table of category codes and long names.
 */
#include "pipeline/regex/code_point_sets.h"

#include <algorithm>
#include <stdexcept>

namespace quillex::regex_sets {

namespace u = pipeline_unicode;

namespace {

// The first code point of each run of equal properties, computed once.
const std::vector<std::uint32_t>& property_runs() {
  // The static local is built on the first call only, so the scan of all 0x110000 code points
  // happens once per process; C++ makes that initialisation thread-safe.
  static const std::vector<std::uint32_t> runs = [] {
    std::vector<std::uint32_t> starts{0};
    std::uint16_t last = u::properties_of(0);
    for (std::uint32_t cp = 1; cp < 0x110000; ++cp) {
      const std::uint16_t bits = u::properties_of(cp);
      if (bits != last) starts.push_back(cp);
      last = bits;
    }
    return starts;
  }();
  return runs;
}

}  // namespace

// Each low nibble is inserted at the front, so digits come out most significant first; the do loop
// gives 0 one digit. 0x1F600 gives \x{1f600}, 0 gives \x{0}.
std::string hex_escape(std::uint32_t cp) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[cp & 15]);
    cp >>= 4;
  } while (cp != 0);
  return "\\x{" + digits + "}";
}

// The ranges of the code points in `set`, as the inside of a class; the
// test runs once per stretch where nothing can change.
std::string ranges_of(const CodePointSet& set) {
  // A copy, because breaks are added; after sorting and removing duplicates the starts strictly
  // increase, so each stretch [starts[i], starts[i+1]) is non-empty.
  std::vector<std::uint32_t> starts = property_runs();
  starts.insert(starts.end(), set.breaks.begin(), set.breaks.end());
  starts.push_back(0xD800);  // surrogates are never in a class
  starts.push_back(0xE000);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  while (!starts.empty() && starts.back() >= 0x110000) starts.pop_back();
  std::string out;
  std::uint32_t open = UINT32_MAX;  // start of the range being written
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint32_t start = starts[i];
    const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : 0x110000;
    // The stretch's first code point stands for the whole stretch, since the breaks promise the
    // answer cannot change inside it; surrogate stretches are out without asking the set.
    const bool in = !(start >= 0xD800 && start < 0xE000) && set(start);
    if (in && open == UINT32_MAX) open = start;
    // Leaving the set closes the open range at the previous code point: open at 0x41, then out at
    // 0x5B, writes \x{41}-\x{5a}; a single code point gets no dash.
    if (!in && open != UINT32_MAX) {
      out += hex_escape(open);
      if (start - 1 > open) out += "-" + hex_escape(start - 1);
      open = UINT32_MAX;
    }
    // The last stretch runs to U+10FFFF, so a range still open there closes at end - 1 = 0x10FFFF.
    if (end == 0x110000 && open != UINT32_MAX) {
      out += hex_escape(open);
      if (end - 1 > open) out += "-" + hex_escape(end - 1);
    }
  }
  return out;
}

// General categories by the names Oniguruma accepts for them (case,
// spaces, hyphens and underscores ignored).
std::uint32_t category_mask(const std::string& name) {
  // Drops spaces, hyphens and underscores and lowercases ASCII, so "Uppercase_Letter" and "upper
  // case letter" both become uppercaseletter.
  std::string key;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"l", kLetters},
      {"letter", kLetters},
      {"lu", bit(u::kLu)},
      {"uppercaseletter", bit(u::kLu)},
      {"ll", bit(u::kLl)},
      {"lowercaseletter", bit(u::kLl)},
      {"lt", bit(u::kLt)},
      {"titlecaseletter", bit(u::kLt)},
      {"lm", bit(u::kLm)},
      {"modifierletter", bit(u::kLm)},
      {"lo", bit(u::kLo)},
      {"otherletter", bit(u::kLo)},
      {"lc", bit(u::kLu) | bit(u::kLl) | bit(u::kLt)},
      {"casedletter", bit(u::kLu) | bit(u::kLl) | bit(u::kLt)},
      {"m", kMarks},
      {"mark", kMarks},
      {"combiningmark", kMarks},
      {"mn", bit(u::kMn)},
      {"nonspacingmark", bit(u::kMn)},
      {"mc", bit(u::kMc)},
      {"spacingmark", bit(u::kMc)},
      {"me", bit(u::kMe)},
      {"enclosingmark", bit(u::kMe)},
      {"n", kNumbers},
      {"number", kNumbers},
      {"nd", bit(u::kNd)},
      {"decimalnumber", bit(u::kNd)},
      {"digit", bit(u::kNd)},
      {"nl", bit(u::kNl)},
      {"letternumber", bit(u::kNl)},
      {"no", bit(u::kNo)},
      {"othernumber", bit(u::kNo)},
      {"p", kPunctuation},
      {"punctuation", kPunctuation},
      {"punct", kPunctuation},
      {"pc", bit(u::kPc)},
      {"connectorpunctuation", bit(u::kPc)},
      {"pd", bit(u::kPd)},
      {"dashpunctuation", bit(u::kPd)},
      {"ps", bit(u::kPs)},
      {"openpunctuation", bit(u::kPs)},
      {"pe", bit(u::kPe)},
      {"closepunctuation", bit(u::kPe)},
      {"pi", bit(u::kPi)},
      {"initialpunctuation", bit(u::kPi)},
      {"pf", bit(u::kPf)},
      {"finalpunctuation", bit(u::kPf)},
      {"po", bit(u::kPo)},
      {"otherpunctuation", bit(u::kPo)},
      {"s", kSymbols},
      {"symbol", kSymbols},
      {"sm", bit(u::kSm)},
      {"mathsymbol", bit(u::kSm)},
      {"sc", bit(u::kSc)},
      {"currencysymbol", bit(u::kSc)},
      {"sk", bit(u::kSk)},
      {"modifiersymbol", bit(u::kSk)},
      {"so", bit(u::kSo)},
      {"othersymbol", bit(u::kSo)},
      {"z", kSeparators},
      {"separator", kSeparators},
      {"zs", bit(u::kZs)},
      {"spaceseparator", bit(u::kZs)},
      {"zl", bit(u::kZl)},
      {"lineseparator", bit(u::kZl)},
      {"zp", bit(u::kZp)},
      {"paragraphseparator", bit(u::kZp)},
      {"c", kOthers},
      {"other", kOthers},
      {"cc", bit(u::kCc)},
      {"control", bit(u::kCc)},
      {"cntrl", bit(u::kCc)},
      {"cf", bit(u::kCf)},
      {"format", bit(u::kCf)},
      {"cs", bit(u::kCs)},
      {"surrogate", bit(u::kCs)},
      {"co", bit(u::kCo)},
      {"privateuse", bit(u::kCo)},
      {"cn", bit(u::kCn)},
      {"unassigned", bit(u::kCn)},
  };
  for (const auto& [known, mask] : kNames) {
    if (key == known) return mask;
  }
  // Anything not in the table throws, including an empty name and non-category properties such as
  // Alphabetic.
  throw std::invalid_argument("the regex uses the property \\p{" + name +
                              "} (only general categories are), which is not supported");
}

}  // namespace quillex::regex_sets
