/*
 * Hands back merge candidates as (rank, position) pairs, lowest rank first and, within a rank,
 * lowest position first. Each rank owns a bucket holding an ascending run read through a cursor,
 * plus a min-heap for positions that arrive out of order. A min-heap of ranks holds every rank
 * pushed since its bucket last emptied. An open-addressing index maps a rank to its bucket number
 * plus one, with 0 marking a free slot. touched_ lists the filled index slots so clear() costs in
 * proportion to use, and current_ caches the bucket of the last pop.
 */
#include "bpe/merge_queue.h"

#include <algorithm>
#include <functional>

namespace quillex {
namespace {

// Multiplies the rank by a fixed 64-bit constant and keeps the bits from 24 upward, cut to the
// table by mask, which must be a power of two minus one.
std::size_t slot_of(Rank rank, std::size_t mask) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(rank)) *
                                   0x9e3779b97f4a7c15ULL) >> 24) & mask;
}

}  // namespace

void MergeQueue::clear() {
  for (std::size_t i = 0; i < used_; ++i) {
    Bucket& bucket = buckets_[i];
    bucket.ascending.clear();
    bucket.next = 0;
    bucket.out_of_order.clear();
  }
  used_ = 0;
  // Zeroes only the slots filled since the last clear, so the index keeps its size without a full
  // sweep.
  for (const std::size_t slot : touched_) index_[slot] = 0;
  touched_.clear();
  active_ranks_.clear();
  current_ = nullptr;
}

void MergeQueue::grow_index() {
  std::vector<std::uint32_t> index(index_.empty() ? 256 : index_.size() * 2, 0);
  const std::size_t mask = index.size() - 1;
  // Every old slot position is void in the larger table, so touched_ is rebuilt from the new
  // placements.
  touched_.clear();
  for (std::size_t i = 0; i < used_; ++i) {
    std::size_t slot = slot_of(buckets_[i].rank, mask);
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<std::uint32_t>(i + 1);
    touched_.push_back(slot);
  }
  index_.swap(index);
}

MergeQueue::Bucket& MergeQueue::bucket_for(Rank rank) {
  // Keeps the index at most half full: with 256 slots and 128 buckets, a new rank needs 258 > 256
  // and the index doubles to 512.
  if ((used_ + 1) * 2 > index_.size()) grow_index();
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = slot_of(rank, mask);
  for (; index_[slot] != 0; slot = (slot + 1) & mask) {
    Bucket& bucket = buckets_[index_[slot] - 1];
    if (bucket.rank == rank) return bucket;
  }
  if (used_ == buckets_.size()) {
    buckets_.emplace_back();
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
  if (bucket.empty()) {
    bucket.ascending.clear();
    bucket.next = 0;
    active_ranks_.push_back(rank);
    std::push_heap(active_ranks_.begin(), active_ranks_.end(), std::greater<Rank>());
  }
  // Only the unread tail of the run, from next on, must stay ascending, so a fully read run
  // accepts any position.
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
  // The rank leaves the heap once its bucket is drained; a later push for it re-enters it through
  // the bucket's empty check.
  if (bucket.empty()) {
    std::pop_heap(active_ranks_.begin(), active_ranks_.end(), std::greater<Rank>());
    active_ranks_.pop_back();
  }
  return true;
}

}  // namespace quillex
