#pragma once
// Raises this process's open-file limit towards `wanted`, within the hard
// limit, for load tools that hold thousands of sockets. Header-only: the
// benchmarks use it too, where the test-support library is not built.

#include <sys/resource.h>

#include <algorithm>

namespace zintra::testing {

// Answers the limit in force afterwards.
inline rlim_t raiseDescriptorLimit(rlim_t wanted) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur;
}

}  // namespace zintra::testing
