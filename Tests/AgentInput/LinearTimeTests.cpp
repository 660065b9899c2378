// Every slow-input generator through the message preview and the plan title, at two sizes eight times
// apart: the time per byte at the larger size must stay within twice that at the smaller one, where a
// path that grows with the square of its input takes eight times as long per byte. Each size is run
// several times and the least CPU time of the thread taken, so that neighbours on a shared machine and the
// first touch of fresh memory do not count.

#include "SlowInputs.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace tirvel;

// Keeps a result alive so that the work that made it is not left out.
template <typename Value>
void keep(const Value& value) {
    asm volatile("" : : "r"(&value) : "memory");
}

constexpr std::size_t smallSize = 16 * 1024;
constexpr std::size_t largeSize = 128 * 1024;
constexpr int runs = 7;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double leastSeconds(const std::function<void()>& work) {
    double least = 1e9;
    for (int run = 0; run < runs; ++run) {
        const double start = threadSeconds();
        work();
        least = std::min(least, threadSeconds() - start);
    }
    return least;
}

// The time per byte at the large size over that at the small one.
double growth(const slow::Generator& generator, const std::function<void(const std::string&)>& path) {
    const std::string small = generator.make(smallSize);
    const std::string large = generator.make(largeSize);
    path(small);  // loads the parser and its tables
    const double smallTime = leastSeconds([&] { path(small); });
    const double largeTime = leastSeconds([&] { path(large); });
    // Below a few microseconds the clock says little; such a path is fast at both sizes.
    const double floor = 20e-6;
    return (std::max(largeTime, floor) / static_cast<double>(large.size())) /
           (std::max(smallTime, floor) / static_cast<double>(small.size()));
}

TEST(LinearTime, PreviewAndPlanTitleOfEverySlowInput) {
    // Freed memory stays in the process, so that later runs touch no fresh pages.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    const std::function<void(const std::string&)> preview = [](const std::string& text) {
        keep(AgentNotification::messagePreview(text));
    };
    const std::function<void(const std::string&)> plan = [](const std::string& text) {
        const json::Value input = {{"plan", text}};
        keep(AgentPermission::plan(input, std::nullopt));
    };
    for (const auto& generator : slow::markdownGenerators()) {
        // A path that grows with the square of its input is over the limit every time; a neighbour
        // that slowed one measurement down is unlikely to slow the next one too.
        for (const auto& [name, path] :
             {std::pair{"message preview", preview}, std::pair{"plan title", plan}}) {
            double least = growth(generator, path);
            if (least > 2.0) {
                least = std::min(least, growth(generator, path));
            }
            EXPECT_LE(least, 2.0) << name << ": " << generator.name;
        }
    }
}

}  // namespace
