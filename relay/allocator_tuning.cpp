#include "relay/allocator_tuning.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc, which the check below needs

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zintra::relay {

void tuneAllocatorForForwarding() {
#if defined(__GLIBC__)
    // Keep up to 64 MiB of freed memory per arena, and serve messages up to
    // the largest allowed size (and well beyond) from the heap, not mmap.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

}  // namespace zintra::relay
