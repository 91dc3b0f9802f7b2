#pragma once
// CPU time of another process, for tests and measurements that watch a
// program they started.

namespace zintra::testing {

// utime + stime of process `pid` (all its threads, live and ended), in
// seconds; 0 when it cannot be read.
double processCpuSeconds(int pid);

}  // namespace zintra::testing
