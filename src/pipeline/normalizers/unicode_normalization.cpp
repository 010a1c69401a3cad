/*
 * Implements Unicode normalization over code points. Each character is decomposed recursively,
 * following canonical mappings only or compatibility mappings too for NFKC and NFKD. Each run of
 * combining marks is then put in canonical order, and NFC and NFKC compose the result again.
 * Hangul syllables are split and joined by the standard arithmetic rather than by tables; all
 * other data comes from sorted tables searched by binary search. is_quickly_normalized answers yes
 * quickly when every non-ASCII character has the form's stable bit, and normalize_unicode does the
 * full work otherwise.
 */
#include "pipeline/normalizers/unicode_normalization.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/normalization_data.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

constexpr std::uint32_t kHangulFirst = 0xAC00, kHangulCount = 11172;
constexpr std::uint32_t kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTrailFirst = 0x11A7;
constexpr std::uint32_t kVowelCount = 21, kTrailCount = 28;

// Characters missing from the sorted table have class 0, that is, they are starters.
std::uint8_t combining_class(std::uint32_t cp) {
  const std::uint32_t* end = u::kCombiningFrom + u::kCombiningCount;
  const std::uint32_t* found = std::lower_bound(u::kCombiningFrom, end, cp);
  return found != end && *found == cp ? u::kCombiningClass[found - u::kCombiningFrom] : 0;
}

const u::Decomposition* decomposition_of(std::uint32_t cp) {
  const u::Decomposition* end = u::kDecompositions + u::kDecompositionCount;
  const u::Decomposition* found = std::lower_bound(
      u::kDecompositions, end, cp, [](const u::Decomposition& d, std::uint32_t key) { return d.code_point < key; });
  return found != end && found->code_point == cp ? found : nullptr;
}

void decompose_into(std::uint32_t cp, bool compatibility, std::vector<std::uint32_t>& out) {
  // A syllable's index is lead*588 + vowel*28 + trail. U+D55C has index 10588, which gives U+1112,
  // U+1161 (vowel 0) and U+11AB (trail 4); trail 0 means the syllable has no final consonant.
  if (cp >= kHangulFirst && cp < kHangulFirst + kHangulCount) {
    const std::uint32_t index = cp - kHangulFirst;
    out.push_back(kLeadFirst + index / (kVowelCount * kTrailCount));
    out.push_back(kVowelFirst + (index % (kVowelCount * kTrailCount)) / kTrailCount);
    if (index % kTrailCount != 0) out.push_back(kTrailFirst + index % kTrailCount);
    return;
  }
  const u::Decomposition* d = decomposition_of(cp);
  // Compatibility mappings are followed only for NFKC and NFKD; a character without a usable
  // mapping is kept as it is.
  if (d == nullptr || (d->compatibility && !compatibility)) {
    out.push_back(cp);
    return;
  }
  // Recurses because a mapping can itself contain characters that decompose further.
  for (std::size_t i = 0; i < d->length; ++i) decompose_into(u::kDecompositionData[d->offset + i], compatibility, out);
}

// Canonical ordering: each run of non-starters sorted by combining class,
// stably.
void reorder(std::vector<std::uint32_t>& cps) {
  std::size_t i = 0;
  while (i < cps.size()) {
    if (combining_class(cps[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < cps.size() && combining_class(cps[end]) != 0) ++end;
    // A stable sort keeps marks of equal class in their original order, as canonical ordering
    // requires.
    std::stable_sort(cps.begin() + static_cast<std::ptrdiff_t>(i), cps.begin() + static_cast<std::ptrdiff_t>(end),
                     [](std::uint32_t a, std::uint32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }
}

bool compose_pair(std::uint32_t first, std::uint32_t second, std::uint32_t& composite) {
  // A lead jamo (one of 19) followed by a vowel gives a syllable with no trail, e.g. U+1100 and
  // U+1161 give U+AC00.
  if (first >= kLeadFirst && first < kLeadFirst + 19 && second >= kVowelFirst && second < kVowelFirst + kVowelCount) {
    composite = kHangulFirst + ((first - kLeadFirst) * kVowelCount + (second - kVowelFirst)) * kTrailCount;
    return true;
  }
  // A syllable without a trail (index a multiple of 28) followed by a trail jamo above U+11A7 adds
  // that trail's offset.
  if (first >= kHangulFirst && first < kHangulFirst + kHangulCount && (first - kHangulFirst) % kTrailCount == 0 &&
      second > kTrailFirst && second < kTrailFirst + kTrailCount) {
    composite = first + (second - kTrailFirst);
    return true;
  }
  // Other pairs come from a sorted table keyed by first << 21 | second; the key is unique because
  // code points fit in 21 bits.
  const std::uint64_t key = (static_cast<std::uint64_t>(first) << 21) | second;
  const std::uint64_t* end = u::kCompositionPair + u::kCompositionCount;
  const std::uint64_t* found = std::lower_bound(u::kCompositionPair, end, key);
  if (found == end || *found != key) return false;
  composite = u::kComposite[found - u::kCompositionPair];
  return true;
}

// Canonical composition: a character joins the last starter when nothing
// between them has its combining class or a starter's.
void compose(std::vector<std::uint32_t>& cps) {
  if (cps.empty()) return;
  std::size_t starter = SIZE_MAX;
  std::size_t out = 0;
  int last_class = -1;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const std::uint32_t cp = cps[i];
    const int cls = combining_class(cp);
    std::uint32_t composite;
    // A mark is blocked from the starter when some mark kept since then has a class at least as
    // high as its own; last_class == 0 means nothing has been kept since the starter. A composed
    // character is left out of the output, and last_class does not change.
    if (starter != SIZE_MAX && (last_class < cls || last_class == 0) && compose_pair(cps[starter], cp, composite)) {
      cps[starter] = composite;
      continue;
    }
    // A kept starter becomes the new target for composition; non-starters before the first starter
    // leave starter at SIZE_MAX and never compose.
    if (cls == 0) starter = out;
    last_class = cls;
    // Writing in place works because out never passes i.
    cps[out++] = cp;
  }
  cps.resize(out);
}

std::uint16_t stable_bit(NormalizationForm form) {
  switch (form) {
    case NormalizationForm::kNfc:
      return u::kNfcStable;
    case NormalizationForm::kNfd:
      return u::kNfdStable;
    case NormalizationForm::kNfkc:
      return u::kNfkcStable;
    case NormalizationForm::kNfkd:
      return u::kNfkdStable;
  }
  return 0;
}

}  // namespace

bool is_quickly_normalized(std::string_view text, NormalizationForm form) {
  const std::uint16_t bit = stable_bit(form);
  for (std::size_t at = 0; at < text.size();) {
    // ASCII is unchanged by every normalization form, so only non-ASCII code points consult the
    // property table.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (!(u::properties_of(u::next_code_point(text, at)) & bit)) return false;
  }
  return true;
}

std::string normalize_unicode(std::string_view text, NormalizationForm form) {
  const bool compatibility = form == NormalizationForm::kNfkc || form == NormalizationForm::kNfkd;
  std::vector<std::uint32_t> cps;
  cps.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) decompose_into(u::next_code_point(text, at), compatibility, cps);
  reorder(cps);
  if (form == NormalizationForm::kNfc || form == NormalizationForm::kNfkc) compose(cps);
  std::string out;
  out.reserve(text.size() + 8);
  for (const std::uint32_t cp : cps) u::append_utf8(out, cp);
  return out;
}

}  // namespace quillex
