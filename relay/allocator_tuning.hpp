#pragma once
// Process-wide allocator settings for the relay's traffic pattern: every
// forwarded message is allocated on one thread and freed on another, at
// sizes around the allocator's trim and mmap thresholds. With glibc's
// defaults each such message gives its pages back to the system and the
// next one faults them in again, which halves the forwarding rate. Called
// once from main(), before any thread starts.

namespace zintra::relay {

void tuneAllocatorForForwarding();

}  // namespace zintra::relay
