// An allocator for the large lookup tables that the hot loops probe at random
// (the pair rules, the whole-token table). Tables of a few megabytes spread
// over thousands of 4 KiB pages miss the TLB on most probes; asking the kernel
// for transparent huge pages on them removes most of those misses. Small
// allocations, and kernels that decline, behave exactly as with std::allocator.
//
// A large table gets a mapping of its own, starting at a 2 MiB boundary and
// ending right after its last 4 KiB page: every whole 2 MiB stretch of it can
// be a huge page, and the part past the last one stays in small pages.
// (aligned_alloc would leave the mapping running on past the table, and the
// kernel would then back its tail with a whole huge page of which the table
// uses a fraction: 1 MiB of resident memory wasted per table on average.)
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace quillex {

template <class T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT: rebinding is implicit by design

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T) - kHugePage) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const std::size_t length = mapped_length(bytes);
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Keep [aligned, aligned + length) and give back what lies around it.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint; refusal changes nothing
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* pointer, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete(pointer);
    } else {
      ::munmap(pointer, mapped_length(bytes));
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const {
    return false;
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kPage = 4096;

  static std::size_t mapped_length(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
};

}  // namespace quillex
