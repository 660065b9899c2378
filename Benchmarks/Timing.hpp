#pragma once

// The clock of the in-process benchmarks: the least wall time of a few runs of one piece of work, and
// a way to keep its result so that the compiler does not leave the work out.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>

namespace tirvel::bench {

// Keeps a result alive so that the work that made it is not left out.
template <typename Value>
void keep(const Value& value) {
    asm volatile("" : : "r"(&value) : "memory");
}

// Keeps freed memory in the heap rather than handing it back to the system, and takes large blocks
// from the heap too, so that a run after the first pays for no fresh pages: what is timed is the
// path, not the kernel's page faults.
inline void keepFreedMemory() {
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
}

// The least of `runs` runs: a neighbour on a shared machine can only make a run slower.
inline double leastSeconds(const std::function<void()>& work, int runs) {
    double least = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        least =
            std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

// The time per byte of `large` over that of `small`, each the work on an input of so many bytes, as
// the median of per-pair ratios: the two take turns `pairs` times, each turn the least of `runs` runs,
// so that a slow spell of the shared machine falls on both of a pair rather than on one size. Times
// below `floor` seconds count as `floor`, where the clock says little.
inline double growth(const std::function<void()>& small, std::size_t smallBytes,
                     const std::function<void()>& large, std::size_t largeBytes, double floor = 0,
                     int pairs = 5, int runs = 2) {
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        const double smallTime = std::max(leastSeconds(small, runs), floor);
        const double largeTime = std::max(leastSeconds(large, runs), floor);
        ratios.push_back((largeTime / static_cast<double>(largeBytes)) /
                         (smallTime / static_cast<double>(smallBytes)));
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t middle = ratios.size() / 2;
    return ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

// Runs one row in a process of its own, as a hook run has: a row after two hundred others found the
// heap they had left behind (their trees' memory free in scattered pieces) and could measure a third
// slower at one size than alone. Without a child process the row runs here.
inline void apart(const std::function<void()>& row) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        row();
        return;
    }
    if (child == 0) {
        row();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
}

}  // namespace tirvel::bench
