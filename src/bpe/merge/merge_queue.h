// The priority queue of the merge loop for a part longer than a short row
// (merge_loop.h): pops the smallest (rank, position), the order in which the
// merge loop must apply merges. Only parts that the backtracking search gives
// up on get here, mostly long runs without structure (random letters).
//
// A binary heap over every candidate of a megabyte piece spends most of its
// time in cache misses while sifting. Candidates arrive in a friendlier
// order: initially left to right, and later as merges sweep left to right
// through one rank at a time. So candidates are kept in one bucket per rank,
// each bucket an ascending run (appended while positions keep increasing, read
// from its front) plus a small heap for the rare position that arrives out of
// order; a heap of the distinct ranks that have candidates picks the bucket.
// Every operation then touches memory mostly sequentially.
#pragma once

#include <cstdint>
#include <vector>

#include "bpe/tables/pair_ranks.h"
#include "common/open_addressing.h"

namespace quillex {

class MergeQueue {
 public:
  void clear();
  void push(Rank rank, std::uint32_t position);
  // Removes the smallest candidate by rank, then position; false when empty.
  bool pop(Rank& rank, std::uint32_t& position);
  // A position that the next pops will probably return (the run of the
  // current bucket, `ahead` entries on), or UINT32_MAX; for prefetching.
  std::uint32_t upcoming(std::size_t ahead) const {
    if (active_ranks_.empty() || current_ == nullptr) return UINT32_MAX;
    const std::size_t at = current_->next + ahead;
    return at < current_->ascending.size() ? current_->ascending[at] : UINT32_MAX;
  }

  // For probe(): whether a slot holds no entry.
  bool empty_slot(std::size_t slot) const { return index_[slot] == 0; }

 private:
  struct Bucket {
    Rank rank = 0;
    std::vector<std::uint32_t> ascending;  // read from `next` on; sorted
    std::size_t next = 0;
    std::vector<std::uint32_t> out_of_order;  // min-heap of positions
    bool empty() const { return next == ascending.size() && out_of_order.empty(); }
  };

  Bucket& bucket_for(Rank rank);
  void grow_index();

  std::vector<Bucket> buckets_;  // the first used_ are live; the rest keep their capacity
  std::size_t used_ = 0;
  std::vector<std::uint32_t> index_;  // open addressing by rank: bucket + 1, 0 when free
  SlotCount index_shape_;
  std::vector<std::size_t> touched_;  // slots of index_ to free in clear()
  std::vector<Rank> active_ranks_;    // min-heap of the ranks whose bucket is not empty
  Bucket* current_ = nullptr;         // the bucket of the last pop
};

}  // namespace quillex
