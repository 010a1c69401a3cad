// Gives the memory that building freed back to the system.
//
// Building a tokenizer allocates several times what its tables keep (the
// parsed vocabulary, the symbol index, scratch arrays), and glibc's malloc
// keeps freed memory for later allocations instead of returning it: a
// process that loads one vocabulary and then only encodes would carry that
// memory, resident, for good. malloc_trim returns the free pages, those in
// the middle of the heap too. Other C libraries return memory their own way.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillex {

inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quillex
