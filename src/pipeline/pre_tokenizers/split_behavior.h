// What a split does with the parts of a text that its pattern matches, as
// HuggingFace's NormalizedString::split: the text arrives as segments in
// order, each a match or not, covering it; the behaviour decides the pieces.
// With "-" in "the-final--countdown":
//   Removed            => the | final | countdown
//   Isolated           => the | - | final | - | - | countdown
//   MergedWithPrevious => the- | final- | - | countdown
//   MergedWithNext     => the | -final | - | -countdown
//   Contiguous         => the | - | final | -- | countdown
// `invert` swaps match and non-match first. Empty pieces are dropped.
#pragma once

#include <cstddef>

#include "pipeline/pipeline_description.h"

namespace quillex {

template <class OnPiece>
class BehaviorSplit {
 public:
  BehaviorSplit(SplitBehavior behavior, bool invert, OnPiece& on_piece)
      : behavior_(behavior), invert_(invert), on_piece_(on_piece) {}

  void segment(std::size_t start, std::size_t end, bool is_match) {
    is_match = is_match != invert_;
    switch (behavior_) {
      case SplitBehavior::kRemoved:
        if (!is_match) emit(start, end);
        return;
      case SplitBehavior::kIsolated:
        emit(start, end);
        return;
      case SplitBehavior::kContiguous:
        if (has_pending_ && is_match == pending_match_) {
          pending_end_ = end;
        } else {
          replace_pending(start, end, is_match);
        }
        return;
      case SplitBehavior::kMergedWithPrevious:
        if (has_pending_ && is_match && !pending_match_) {
          pending_end_ = end;
        } else {
          replace_pending(start, end, is_match);
        }
        pending_match_ = is_match;
        return;
      case SplitBehavior::kMergedWithNext:
        // A match joins the segment after it when that one is no match.
        if (has_pending_) {
          has_pending_ = false;
          if (!is_match) {
            emit(pending_start_, end);
            return;
          }
          emit(pending_start_, pending_end_);
        }
        if (is_match) {
          replace_pending(start, end, true);
        } else {
          emit(start, end);
        }
        return;
    }
  }

  void finish() {
    if (has_pending_) emit(pending_start_, pending_end_);
    has_pending_ = false;
  }

 private:
  void emit(std::size_t start, std::size_t end) {
    if (end > start) on_piece_(start, end);
  }
  void replace_pending(std::size_t start, std::size_t end, bool is_match) {
    if (has_pending_) emit(pending_start_, pending_end_);
    has_pending_ = true;
    pending_start_ = start;
    pending_end_ = end;
    pending_match_ = is_match;
  }

  SplitBehavior behavior_;
  bool invert_;
  OnPiece& on_piece_;
  bool has_pending_ = false;
  bool pending_match_ = false;
  std::size_t pending_start_ = 0, pending_end_ = 0;
};

// Feeds `split` the segments of a text of `size` bytes whose matches
// for_each_match(on_match(start, end)) reports in order, then finishes it.
template <class Split, class ForEachMatch>
void split_at_matches(std::size_t size, ForEachMatch&& for_each_match, Split& split) {
  std::size_t previous = 0;
  for_each_match([&](std::size_t start, std::size_t end) {
    if (previous != start) split.segment(previous, start, false);
    split.segment(start, end, true);
    previous = end;
  });
  if (previous != size) split.segment(previous, size, false);
  split.finish();
}

}  // namespace quillex
