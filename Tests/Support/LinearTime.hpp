#pragma once

// Measures how the time per byte of a path grows between two sizes eight times apart: a path that
// grows with the square of its input takes eight times as long per byte at the larger one. Each size is
// run several times and the least CPU time of the thread taken, so that neighbours on a shared machine
// and the first touch of fresh memory do not count.

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

namespace tirvel::testing {

// The sizes compared: large enough that a path's fixed costs do not hide how it grows, small enough
// that every generator of every path runs in a few seconds. Sanitizers slow every path down alike, so
// their builds compare at half the size.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t smallSize = 8 * 1024;
inline constexpr int leastOf = 3;
#else
inline constexpr std::size_t smallSize = 16 * 1024;
inline constexpr int leastOf = 5;
#endif
inline constexpr std::size_t largeSize = 8 * smallSize;

// Keeps a result alive so that the work that made it is not left out.
template <typename Value>
void keep(const Value& value) {
    asm volatile("" : : "r"(&value) : "memory");
}

inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double leastSeconds(const std::function<void()>& work, int runs) {
    double least = 1e9;
    for (int run = 0; run < runs; ++run) {
        const double start = threadSeconds();
        work();
        least = std::min(least, threadSeconds() - start);
    }
    return least;
}

// Freed memory stays in the process, so that later runs touch no fresh pages.
inline void keepFreedMemory() {
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

// One input prepared outside the clock: its size in bytes and the work on it.
struct Run {
    std::size_t bytes = 0;
    std::function<void()> work;
};

// The time per byte of `large` over that of `small`. A result over the limit is measured once more
// before it counts: a path that grows with the square of its input is over it every time, and a
// neighbour that slowed one measurement down is unlikely to slow the next one too.
inline double growth(const Run& small, const Run& large, double limit = 2.0, int runs = leastOf) {
    auto once = [&] {
        small.work();  // loads what the path loads on first use
        const double smallTime = leastSeconds(small.work, runs);
        const double largeTime = leastSeconds(large.work, runs);
        // Below a few microseconds the clock says little; such a path is fast at both sizes.
        const double floor = 20e-6;
        return (std::max(largeTime, floor) / static_cast<double>(large.bytes)) /
               (std::max(smallTime, floor) / static_cast<double>(small.bytes));
    };
    double least = once();
    if (least > limit) {
        least = std::min(least, once());
    }
    return least;
}

}  // namespace tirvel::testing
