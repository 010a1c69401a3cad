// How many threads building a tokenizer's tables may use.
//
// The steps of building that parallelise (finding each token's splits,
// settling the merge trees of tokens of one length) share their work out
// to this many threads. Threads only pay off on vocabularies of thousands
// of tokens; a small one is built on the calling thread. Two threads take
// most of the gain (the steps are bound by memory, not by cores), and more
// would only crowd a machine that is busy with other work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>

namespace quillex {

inline std::size_t build_threads(std::size_t items) {
  constexpr std::size_t kItemsPerThread = 20'000;
  constexpr std::size_t kMostThreads = 2;
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, kMostThreads, items / kItemsPerThread}));
}

}  // namespace quillex
