#pragma once

// Measures how the time per byte of a path grows between two sizes eight times apart: a path that
// grows with the square of its input takes eight times as long per byte at the larger one. Each size is
// run several times and the least CPU time of the thread taken, so that neighbours on a shared machine
// and the first touch of fresh memory do not count.

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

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

// The most that the time per byte may grow from the small size to the large one: a path that grows
// with the square of its input measures about eight. Under AddressSanitizer freed memory waits in a
// quarantine before it is used again and every access is checked against shadow memory, so a linear
// path that builds a node for every few bytes measures up to about 2.3 there and up to 1.5 in the
// other builds; the sanitizers' limit still tells n from n².
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double growthLimit = 4.0;
#else
inline constexpr double growthLimit = 2.0;
#endif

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

inline double secondsOf(const std::function<void()>& work) {
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

// Freed memory stays in the process, so that later runs touch no fresh pages. Only glibc's allocator
// has these settings; elsewhere the least of several runs is what keeps fresh pages out of the figure.
inline void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

// One input prepared outside the clock: its size in bytes and the work on it.
struct Run {
    std::size_t bytes = 0;
    std::function<void()> work;
};

// The time per byte of `large` over that of `small`. The two sizes take turns (small, large, small,
// large ...) rather than running in blocks, so that a stretch of time in which neighbours slow the
// machine down falls on both alike. A result over the limit is measured again, up to `rounds` times
// in all, before it counts: a path that grows with the square of its input is over it every time, at
// about eight, and a busy spell is unlikely to last through every round.
inline double growth(const Run& small, const Run& large, double limit = growthLimit, int runs = leastOf,
                     int rounds = 4) {
    // Below a few microseconds the clock says little; such a path is fast at both sizes.
    constexpr double floor = 20e-6;
    small.work();  // loads what the path loads on first use
    double least = 1e9;
    for (int round = 0; round < rounds && !(least <= limit); ++round) {
        double smallTime = 1e9;
        double largeTime = 1e9;
        for (int run = 0; run < runs; ++run) {
            smallTime = std::min(smallTime, secondsOf(small.work));
            largeTime = std::min(largeTime, secondsOf(large.work));
        }
        least = std::min(least, (std::max(largeTime, floor) / static_cast<double>(large.bytes)) /
                                    (std::max(smallTime, floor) / static_cast<double>(small.bytes)));
    }
    return least;
}

// The growth of `work` between the two sizes on the texts that `make` gives for them. `prepare` turns a
// text into what `work` takes (a parsed document, a file written out) before the clock runs; the bytes
// counted are the text's.
template <typename Prepare, typename Work>
double growthOf(const std::function<std::string(std::size_t)>& make, const Prepare& prepare,
                const Work& work) {
    auto run = [&](std::size_t size) {
        const std::string text = make(size);
        using Input = std::decay_t<std::invoke_result_t<const Prepare&, const std::string&>>;
        auto input = std::make_shared<const Input>(prepare(text));
        return Run{text.size(), [input, work = work] { work(*input); }};
    };
    const Run small = run(smallSize);
    const Run large = run(largeSize);
    return growth(small, large);
}

// The same with `work` on the texts themselves.
template <typename Work>
double growthOf(const std::function<std::string(std::size_t)>& make, const Work& work) {
    return growthOf(
        make, [](const std::string& text) { return text; }, work);
}

}  // namespace tirvel::testing
