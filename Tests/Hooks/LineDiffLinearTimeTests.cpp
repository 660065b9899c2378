// The line diff that --dry-run prints: the same diff as a longest common subsequence read off the
// whole table gives, and a time per byte that does not grow with a file's length where an edit
// changed it in a few places or changed every line.

#include "LineDiff.hpp"
#include "PathInputs.hpp"
#include "Support/LinearTime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tirvel::hooks::unifiedDiff;

// The diff as the whole table of a longest common subsequence gives it, written plainly: the edit
// script of the common start and end and of the table's walk through the middle, each run of
// changes with its removals first, hunks of three lines of context.
std::string referenceDiff(std::string_view before, std::string_view after) {
    auto linesOf = [](std::string_view text) {
        std::vector<std::string_view> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t feed = text.find('\n', start);
            const std::size_t stop = feed == std::string_view::npos ? text.size() : feed + 1;
            lines.push_back(text.substr(start, stop - start));
            start = stop;
        }
        return lines;
    };
    if (before == after) {
        return "";
    }
    const auto a = linesOf(before);
    const auto b = linesOf(after);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;
    // 'k'eep, 'r'emove, 'i'nsert
    std::string ops(prefix, 'k');
    std::size_t i = 0;
    std::size_t j = 0;
    if (n > 0 && m > 0 && (n + 1) * (m + 1) <= (std::size_t{1} << 22)) {
        std::vector<std::uint32_t> length((n + 1) * (m + 1), 0);
        auto at = [&](std::size_t row, std::size_t column) -> std::uint32_t& {
            return length[row * (m + 1) + column];
        };
        for (std::size_t row = n; row-- > 0;) {
            for (std::size_t column = m; column-- > 0;) {
                at(row, column) = a[prefix + row] == b[prefix + column]
                                      ? at(row + 1, column + 1) + 1
                                      : std::max(at(row + 1, column), at(row, column + 1));
            }
        }
        while (i < n && j < m) {
            if (a[prefix + i] == b[prefix + j]) {
                ops += 'k';
                ++i;
                ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ops += 'r';
                ++i;
            } else {
                ops += 'i';
                ++j;
            }
        }
    }
    ops += std::string(n - i, 'r') + std::string(m - j, 'i') + std::string(suffix, 'k');
    for (std::size_t start = 0; start < ops.size();) {
        std::size_t stop = start;
        while (stop < ops.size() && ops[stop] != 'k') {
            ++stop;
        }
        std::stable_partition(ops.begin() + static_cast<std::ptrdiff_t>(start),
                              ops.begin() + static_cast<std::ptrdiff_t>(stop),
                              [](char op) { return op == 'r'; });
        start = stop + 1;
    }
    std::vector<std::size_t> olds;
    std::vector<std::size_t> news;
    for (std::size_t step = 0, old = 0, fresh = 0; step < ops.size(); ++step) {
        olds.push_back(old);
        news.push_back(fresh);
        old += ops[step] != 'i';
        fresh += ops[step] != 'r';
    }
    auto range = [](std::size_t first, std::size_t count) {
        const std::size_t start = count == 0 ? first : first + 1;
        return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
    };
    std::string out = "--- a\n+++ b\n";
    constexpr std::size_t context = 3;
    for (std::size_t index = 0; index < ops.size();) {
        while (index < ops.size() && ops[index] == 'k') {
            ++index;
        }
        if (index == ops.size()) {
            break;
        }
        const std::size_t first = index >= context ? index - context : 0;
        std::size_t last = index;
        for (std::size_t scan = index; scan < ops.size();) {
            if (ops[scan] != 'k') {
                last = scan++;
                continue;
            }
            std::size_t run = scan;
            while (run < ops.size() && ops[run] == 'k') {
                ++run;
            }
            if (run == ops.size() || run - scan > 2 * context) {
                break;
            }
            scan = run;
        }
        const std::size_t stop = std::min(ops.size(), last + 1 + context);
        const auto from = ops.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = ops.begin() + static_cast<std::ptrdiff_t>(stop);
        const auto removed = static_cast<std::size_t>(std::count(from, to, 'r'));
        const auto inserted = static_cast<std::size_t>(std::count(from, to, 'i'));
        out += "@@ -" + range(olds[first], stop - first - inserted) + " +" +
               range(news[first], stop - first - removed) + " @@\n";
        for (std::size_t step = first; step < stop; ++step) {
            const std::string_view line = ops[step] == 'i' ? b[news[step]] : a[olds[step]];
            out += (ops[step] == 'k' ? ' ' : ops[step] == 'r' ? '-' : '+') + std::string(line);
            if (!line.ends_with('\n')) {
                out += "\n\\ No newline at end of file\n";
            }
        }
        index = stop;
    }
    return out;
}

// Texts of lines drawn from a few, so that equal lines and ties between common subsequences abound.
std::string drawn(std::mt19937& random, std::size_t lines, std::size_t kinds) {
    static const char* const words[] = {"{\n", "}\n", "  \"a\": 1,\n", "  \"b\": [\n", "  ],\n",
                                        "x\n", "y",   "\r\n"};
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        text += words[random() % kinds];
    }
    return text;
}

TEST(LineDiff, SameDiffAsTheWholeTable) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t kinds = 2 + static_cast<std::size_t>(round % 7);
        std::string before = drawn(random, random() % 40, kinds);
        std::string after = before;
        // A few edits of a shared text as well as two texts drawn apart.
        if (round % 3 == 0) {
            after = drawn(random, random() % 40, kinds);
        } else {
            for (unsigned edit = 0, edits = 1 + random() % 4; edit < edits; ++edit) {
                const std::size_t at = after.empty() ? 0 : random() % after.size();
                if (random() % 2 == 0) {
                    after.insert(at, drawn(random, 1 + random() % 3, kinds));
                } else {
                    after.erase(at, 1 + random() % 12);
                }
            }
        }
        ASSERT_EQ(unifiedDiff(before, after, "a", "b"), referenceDiff(before, after))
            << "before:\n"
            << before << "\nafter:\n"
            << after;
    }
    // The settings edits of the benchmarks, below the table's limit and past it.
    for (const auto& generator : tirvel::paths::diffPairs()) {
        for (std::size_t size : {std::size_t{3000}, std::size_t{40000}, std::size_t{120000}}) {
            const auto pair = generator.make(size);
            EXPECT_EQ(unifiedDiff(pair.before, pair.after, "a", "b"), referenceDiff(pair.before, pair.after))
                << generator.name << " " << size;
        }
    }
}

TEST(LinearTime, LineDiffOfSettingsEdits) {
    tirvel::testing::keepFreedMemory();
    // Both sizes below the limit of the whole table, where it grew with the square of the lines.
    constexpr std::size_t small = 8 * 1024;
    constexpr std::size_t large = 64 * 1024;
    for (const auto& generator : tirvel::paths::diffPairs()) {
        // A change every hundred lines makes edits in proportion to the length: a shortest edit
        // script then costs the lines times the edits.
        if (generator.name == "a change every hundred lines") {
            continue;
        }
        const auto smallPair = generator.make(small);
        const auto largePair = generator.make(large);
        const auto diff = [](const tirvel::paths::DiffPair& pair) {
            return [&pair] { tirvel::testing::keep(unifiedDiff(pair.before, pair.after, "a", "b")); };
        };
        EXPECT_LE(tirvel::testing::growth({smallPair.before.size(), diff(smallPair)},
                                          {largePair.before.size(), diff(largePair)}),
                  tirvel::testing::growthLimit)
            << generator.name;
    }
}

}  // namespace
