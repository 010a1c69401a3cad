// An allocator for the large lookup tables that the hot loops probe at random
// (the symbol index, the pair rules). Tables of a few megabytes spread over
// thousands of 4 KiB pages miss the TLB on most probes; asking the kernel for
// transparent huge pages on them removes most of those misses. Small
// allocations, and kernels that decline, behave exactly as with std::allocator.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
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
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    ::madvise(memory, rounded, MADV_HUGEPAGE);  // a hint; refusal changes nothing
    return static_cast<T*>(memory);
  }

  void deallocate(T* pointer, std::size_t count) {
    if (count * sizeof(T) < kHugePage) {
      ::operator delete(pointer);
    } else {
      std::free(pointer);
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
};

}  // namespace quillex
