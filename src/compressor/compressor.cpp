#include "compressor/compressor.h"

#include <algorithm>
#include <cstddef>

#include "compressor/phrase_table.h"
#include "compressor/replace_all.h"
#include "compressor/text_chunks.h"
#include "compressor/whitespace_normalizer.h"

namespace quillex {
namespace {

constexpr std::string_view kTrimmedBytes = " \t\n\r";

// Runs apply_table(PassBuffers&) on each chunk of `text` in order and hands
// each result to on_result(std::string_view). Joined, the results are what
// one run over the whole text gives; text_chunks.h says why.
template <class ApplyTable, class OnResult>
void for_each_chunk_result(std::string_view text, ApplyTable&& apply_table, OnResult&& on_result) {
  PassBuffers work;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = chunk_end(text, begin);
    work.text.assign(text, begin, end - begin);
    work.guarded.clear();
    apply_table(work);
    on_result(std::string_view(work.text));
    begin = end;
  }
}

}  // namespace

Compressor::Compressor() {
  abbreviations.reserve(kPhraseTable.size());
  for (const PhrasePair& pair : kPhraseTable) {
    abbreviations.emplace_back(pair.long_form, pair.short_form);
  }
  expansions.reserve(abbreviations.size());
  for (const auto& [long_form, short_form] : abbreviations) {
    expansions.emplace_back(short_form, long_form);
  }
}

// The framing spaces let a phrase at the very start or end match; the trim
// removes them again, together with any whitespace the text began or ended
// with. Every short form is shorter than its long form, so no chunk grows and
// each result is written back over the normalised text, behind the chunks
// still to be read: a 100 MB text needs one buffer of that size, not two.
std::string Compressor::compress(std::string_view text) const {
  if (text.empty()) return {};
  std::string normalized = frame_and_collapse_whitespace(text);
  std::size_t written = 0;
  const auto apply_table = [&](PassBuffers& work) {
    for (const auto& [long_form, short_form] : abbreviations) replace_all(work, long_form, short_form);
  };
  for_each_chunk_result(normalized, apply_table, [&](std::string_view result) {
    if (written == 0) result.remove_prefix(std::min(result.find_first_not_of(kTrimmedBytes), result.size()));
    std::copy(result.begin(), result.end(), normalized.begin() + static_cast<std::ptrdiff_t>(written));
    written += result.size();
  });
  normalized.resize(written);
  const std::size_t last = normalized.find_last_not_of(kTrimmedBytes);
  normalized.resize(last == std::string::npos ? 0 : last + 1);
  return normalized;
}

// Later entries would otherwise expand text that earlier entries produced:
// " about " => " with respect to " and then its " to " => " in order to ",
// giving "ask with respect in order to it", which neither the writer nor the
// table said. Guarding the inside of each inserted long form stops that
// chain, while its boundary spaces stay shared with neighbouring forms:
//   "see the ref and the info" => "see the reference as well as the info"
// Only long forms that a later short form could overlap need the guard;
// `expansions` is in table order, so its index is the table entry.
std::string Compressor::decompress(std::string_view text) const {
  std::string expanded;
  expanded.reserve(text.size() + text.size() / 8);
  const auto apply_table = [&](PassBuffers& work) {
    for (std::size_t entry = 0; entry < expansions.size(); ++entry) {
      const auto& [short_form, long_form] = expansions[entry];
      replace_all_guarded(work, short_form, long_form, kGuardInsideOfLongForm[entry]);
    }
  };
  for_each_chunk_result(text, apply_table, [&](std::string_view result) { expanded += result; });
  return expanded;
}

}  // namespace quillex
