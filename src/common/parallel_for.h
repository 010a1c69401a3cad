// Runs a job over the items 0..count-1 on a few threads, for the batch calls.
//
// Threads are made per call and joined before it returns: a batch is worth
// threads only when it is large (callers check), and then a thread's start
// (tens of microseconds) is small beside its share of the work. Items are
// handed out one at a time from a shared counter, so a long text does not
// hold up the others. The first exception a job throws is rethrown here once
// every thread has stopped; the items not yet started are skipped.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quillex {

template <class Job>
void parallel_for(std::size_t count, std::size_t threads, Job&& job) {
  if (threads > count) threads = count;
  if (threads <= 1) {
    for (std::size_t item = 0; item < count; ++item) job(item);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_lock;
  const auto work = [&] {
    for (std::size_t item; !failed.load(std::memory_order_relaxed) && (item = next.fetch_add(1)) < count;) {
      try {
        job(item);
      } catch (...) {
        const std::lock_guard<std::mutex> guard(error_lock);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for: the ones made, and this one, do it all.
  }
  work();
  for (std::thread& thread : pool) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace quillex
