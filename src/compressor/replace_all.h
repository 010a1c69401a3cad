// The replace-all step that applies one phrase-table entry to a text.
//
// Occurrences are replaced left to right without overlapping, and the search
// resumes right after each replacement, so the bytes just inserted are never
// searched again by the same pattern. With the boundary spaces of the table's
// forms, two repeats sharing one space are not both replaced:
//   " by the way by the way by the way "  =>  " BTW by the way BTW "
//
// Each call is one pass that writes the result into a second buffer, so a
// text dense with phrases stays linear; replacing in place would shift the
// whole tail once per occurrence. A text without the pattern is not copied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillex {

// A half-open byte range [begin, end) of a text.
struct ByteSpan {
  std::size_t begin;
  std::size_t end;
};

// The inner bytes (all but the first and last) of every long form that
// earlier passes inserted, sorted and disjoint, in the coordinates of the
// current text. The boundary bytes are left out because they are the spaces
// that neighbouring forms share.
using GuardedSpans = std::vector<ByteSpan>;

// The working state of one compress or decompress call. The passes take turns
// between two buffers, so a call allocates once rather than once per table
// entry: on a large text, fresh pages cost more than the pass that fills them.
struct PassBuffers {
  std::string text;
  std::string spare;     // holds the text of the previous pass, or nothing
  GuardedSpans guarded;  // used by replace_all_guarded only
  GuardedSpans spare_guarded;
};

void replace_all(PassBuffers& work, std::string_view pattern, std::string_view replacement);

// replace_all for expansion: an occurrence that overlaps a guarded span is
// skipped and the search moves on by one byte, so a later entry cannot
// rewrite the inside of a long form that an earlier entry produced:
//   " about " => " with respect to " keeps its " to "  (not " in order to ")
// On return `work.guarded` is remapped to the new text and, when
// `guard_replacements` is set, also holds the inner bytes of every
// replacement that this pass made.
void replace_all_guarded(PassBuffers& work, std::string_view pattern, std::string_view replacement,
                         bool guard_replacements);

}  // namespace quillex
