#include "engine/common/allocator_policy.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestro {

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Setting either turns glibc's own moving thresholds off: both are set.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace kestro
