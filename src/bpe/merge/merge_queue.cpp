/*
 * Keeps the merge loop's candidates in one bucket per rank, so that pop always returns the
 * smallest rank and, within it, the smallest position. An open-addressing index maps each rank to
 * its bucket. A min-heap of ranks chooses which bucket to pop from. Inside a bucket, positions
 * that keep increasing are appended to a sorted run, and any others go to a small heap. Buckets
 * and index slots keep their memory across clear(), which resets only what the last piece used.
 */
#include "bpe/merge/merge_queue.h"

#include <algorithm>
#include <functional>

#include "common/open_addressing.h"

namespace quillex {
namespace {

std::uint64_t rank_hash(Rank rank) { return hash_key(static_cast<std::uint32_t>(rank)); }

}  // namespace

// Resets only the first used_ buckets and the index slots listed in touched_, so clearing costs as
// much as the last piece used, not the size of the table.
void MergeQueue::clear() {
  for (std::size_t i = 0; i < used_; ++i) {
    Bucket& bucket = buckets_[i];
    bucket.ascending.clear();
    bucket.next = 0;
    bucket.out_of_order.clear();
  }
  used_ = 0;
  for (const std::size_t slot : touched_) index_[slot] = 0;
  touched_.clear();
  active_ranks_.clear();
  current_ = nullptr;
}

void MergeQueue::grow_index() {
  // Sizes the index for twice the live buckets plus one, or 128 entries the first time, then
  // reinserts every live bucket.
  const SlotCount shape = SlotCount::for_entries(index_.empty() ? 128 : (used_ + 1) * 2);
  index_.assign(shape.size(), 0);
  index_shape_ = shape;
  touched_.clear();
  for (std::size_t i = 0; i < used_; ++i) {
    const std::size_t slot = free_slot(*this, index_shape_, rank_hash(buckets_[i].rank));
    index_[slot] = static_cast<std::uint32_t>(i + 1);
    touched_.push_back(slot);
  }
}

MergeQueue::Bucket& MergeQueue::bucket_for(Rank rank) {
  if (index_.empty() || !index_shape_.holds(used_ + 1)) grow_index();
  const std::size_t slot = probe(*this, index_shape_, rank_hash(rank),
                                 [&](std::size_t at) { return buckets_[index_[at] - 1].rank == rank; });
  if (index_[slot] != 0) return buckets_[index_[slot] - 1];
  if (used_ == buckets_.size()) {
    buckets_.emplace_back();
    // emplace_back can move the vector, which would leave current_ pointing at freed memory.
    current_ = nullptr;  // the vector may have moved
  }
  Bucket& bucket = buckets_[used_++];
  bucket.rank = rank;
  index_[slot] = static_cast<std::uint32_t>(used_);
  touched_.push_back(slot);
  return bucket;
}

void MergeQueue::push(Rank rank, std::uint32_t position) {
  Bucket& bucket = bucket_for(rank);
  // An empty bucket's rank is not in active_ranks_, so it is added back, and the consumed run is
  // dropped instead of growing.
  if (bucket.empty()) {
    bucket.ascending.clear();
    bucket.next = 0;
    active_ranks_.push_back(rank);
    std::push_heap(active_ranks_.begin(), active_ranks_.end(), std::greater<Rank>());
  }
  // With the run holding 3 and 7, pushing 9 extends the run, while pushing 5 goes to the heap.
  if (bucket.next == bucket.ascending.size() || position > bucket.ascending.back()) {
    bucket.ascending.push_back(position);
  } else {
    bucket.out_of_order.push_back(position);
    std::push_heap(bucket.out_of_order.begin(), bucket.out_of_order.end(), std::greater<std::uint32_t>());
  }
}

bool MergeQueue::pop(Rank& rank, std::uint32_t& position) {
  if (active_ranks_.empty()) return false;
  rank = active_ranks_.front();
  // Pops mostly drain one bucket in a row.
  Bucket& bucket = current_ != nullptr && current_->rank == rank ? *current_ : bucket_for(rank);
  const bool from_run = bucket.next < bucket.ascending.size() &&
                        (bucket.out_of_order.empty() || bucket.ascending[bucket.next] < bucket.out_of_order.front());
  if (from_run) {
    position = bucket.ascending[bucket.next++];
  } else {
    position = bucket.out_of_order.front();
    std::pop_heap(bucket.out_of_order.begin(), bucket.out_of_order.end(), std::greater<std::uint32_t>());
    bucket.out_of_order.pop_back();
  }
  current_ = &bucket;
  // A drained rank leaves the heap; current_ still points to its bucket until another pop replaces
  // it.
  if (bucket.empty()) {
    std::pop_heap(active_ranks_.begin(), active_ranks_.end(), std::greater<Rank>());
    active_ranks_.pop_back();
  }
  return true;
}

}  // namespace quillex
