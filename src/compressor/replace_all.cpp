#include "compressor/replace_all.h"

#include <utility>

#include "compressor/form_search.h"

namespace quillex {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

// Clears `out` and makes room for the result: exact when the text shrinks or
// keeps its size, a guess that still grows geometrically when it expands.
void prepare_output(std::string& out, std::size_t text_size, std::string_view pattern, std::string_view replacement) {
  out.clear();
  const std::size_t growth = replacement.size() > pattern.size() ? text_size / 4 : 0;
  out.reserve(text_size + growth);
}

}  // namespace

void replace_all(PassBuffers& work, std::string_view pattern, std::string_view replacement) {
  const std::string& text = work.text;
  std::size_t hit = find_form(text, pattern, 0);
  if (hit == kNotFound) return;
  std::string& out = work.spare;
  prepare_output(out, text.size(), pattern, replacement);
  std::size_t copied = 0;  // text[0, copied) is already in out
  do {
    out.append(text, copied, hit - copied);
    out.append(replacement);
    copied = hit + pattern.size();
    hit = find_form(text, pattern, copied);
  } while (hit != kNotFound);
  out.append(text, copied, std::string::npos);
  std::swap(work.text, work.spare);
}

void replace_all_guarded(PassBuffers& work, std::string_view pattern, std::string_view replacement,
                         bool guard_replacements) {
  const std::string& text = work.text;
  const GuardedSpans& guarded = work.guarded;
  std::size_t hit = find_form(text, pattern, 0);
  if (hit == kNotFound) return;

  std::string& out = work.spare;
  GuardedSpans& remapped = work.spare_guarded;
  out.clear();
  remapped.clear();
  std::size_t copied = 0;     // text[0, copied) is already in out
  std::size_t next_span = 0;  // guarded[0, next_span) are already in remapped
  bool replaced = false;

  // Moves the old spans that end by `limit` into the new text. They all lie
  // in the stretch not yet copied, which keeps its bytes and only shifts: no
  // accepted occurrence overlaps a span, and spans are sorted.
  const auto carry_spans_ending_by = [&](std::size_t limit) {
    for (; next_span < guarded.size() && guarded[next_span].end <= limit; ++next_span) {
      const ByteSpan span = guarded[next_span];
      remapped.push_back({span.begin - copied + out.size(), span.end - copied + out.size()});
    }
  };

  while (hit != kNotFound) {
    carry_spans_ending_by(hit);
    // The first span ending after the hit is the only one it can overlap.
    if (next_span < guarded.size() && guarded[next_span].begin < hit + pattern.size()) {
      hit = find_form(text, pattern, hit + 1);
      continue;
    }
    if (!replaced) {
      prepare_output(out, text.size(), pattern, replacement);
      replaced = true;
    }
    out.append(text, copied, hit - copied);
    if (guard_replacements && replacement.size() > 2) {
      remapped.push_back({out.size() + 1, out.size() + replacement.size() - 1});
    }
    out.append(replacement);
    copied = hit + pattern.size();
    hit = find_form(text, pattern, copied);
  }
  if (!replaced) return;
  carry_spans_ending_by(kNotFound);
  out.append(text, copied, std::string::npos);
  std::swap(work.text, work.spare);
  std::swap(work.guarded, work.spare_guarded);
}

}  // namespace quillex
