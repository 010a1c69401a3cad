#include "compressor/form_search.h"

#include <string.h>  // memmem (POSIX.1-2024, glibc, the BSDs)

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillex {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

std::size_t find_with_memmem(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from >= text.size()) return kNotFound;
  const void* hit = memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
  return hit == nullptr ? kNotFound : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

#if defined(__SSE2__)

namespace {

// Bytes 0 and 1 already matched. A plain loop, because most candidates fail
// within a byte or two and a call to memcmp per candidate made the whole
// search about a quarter slower on prose.
inline bool rest_matches(const char* candidate, std::string_view pattern) {
  for (std::size_t i = 2; i < pattern.size(); ++i) {
    if (candidate[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

// Tests 16 candidate starts at once on three anchor bytes of the pattern and
// confirms the rare survivors byte by byte. The anchors are the first two
// bytes and the one before last: every form ends in a space, which would
// filter as poorly as the leading one does. On prose this runs about twice
// as fast as glibc's memmem, which also builds a shift table on every call
// and so loses more on frequent short forms like " and " and " to ".
// Rejected: std::string_view::find (memchr on the leading space, one byte in
// six of English: over 10x slower) and a Boyer-Moore-Horspool searcher (short
// shifts on a pattern ending in a space: about 6x slower).
std::size_t find_form(std::string_view text, std::string_view pattern, std::size_t from) {
  const std::size_t size = text.size();
  const std::size_t length = pattern.size();
  if (length < 2 || from >= size) return find_with_memmem(text, pattern, from);
  const char* bytes = text.data();
  const __m128i first = _mm_set1_epi8(pattern[0]);
  const __m128i second = _mm_set1_epi8(pattern[1]);
  const __m128i before_last = _mm_set1_epi8(pattern[length - 2]);
  std::size_t start = from;
  // A round tests the starts [start, start + 16), so the last of them must
  // still leave room for the whole pattern.
  for (; start + 15 + length <= size; start += 16) {
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    const __m128i hits =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(start), first), _mm_cmpeq_epi8(load(start + 1), second)),
                      _mm_cmpeq_epi8(load(start + length - 2), before_last));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const std::size_t candidate = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (rest_matches(bytes + candidate, pattern)) return candidate;
    }
  }
  return find_with_memmem(text, pattern, start);
}

#else

std::size_t find_form(std::string_view text, std::string_view pattern, std::size_t from) {
  return find_with_memmem(text, pattern, from);
}

#endif

}  // namespace quillex
