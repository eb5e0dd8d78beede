#pragma once

// The peak resident size of this process so far, as the kernel counts it (the high-water mark
// that /usr/bin/time -v reports as "Maximum resident set size"), in megabytes of 10^6 bytes.

#include <sys/resource.h>

namespace morvat::bench {

inline double peak_resident_megabytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is in KiB
}

}  // namespace morvat::bench
