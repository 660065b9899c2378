#pragma once

// The clock of the in-process benchmarks: the least wall time of a few runs of one piece of work, and
// a way to keep its result so that the compiler does not leave the work out.

#include <algorithm>
#include <chrono>
#include <functional>

namespace tirvel::bench {

// Keeps a result alive so that the work that made it is not left out.
template <typename Value>
void keep(const Value& value) {
    asm volatile("" : : "r"(&value) : "memory");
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

}  // namespace tirvel::bench
