#include "LineDiff.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tirvel::hooks {

namespace {

// Each line keeps its line feed, so that a last line without one differs from the same text with one.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

enum class Op : std::uint8_t { keep, remove, insert };

struct Step {
    Op op;
    std::size_t oldIndex;  // the old line kept or removed, or the old position an insertion comes before
    std::size_t newIndex;  // the new line kept or inserted, or the new position a removal comes before
};

// Beyond this many cells the table of a longest common subsequence costs more memory than a settings
// file is worth; the differing middle is then shown as removed and inserted whole, which is still a
// correct diff.
constexpr std::size_t tableLimit = std::size_t{1} << 22;

std::vector<Step> editScript(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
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

    std::vector<Step> steps;
    steps.reserve(a.size() + b.size());
    for (std::size_t index = 0; index < prefix; ++index) {
        steps.push_back({Op::keep, index, index});
    }
    std::size_t i = 0;
    std::size_t j = 0;
    if (n > 0 && m > 0 && (n + 1) * (m + 1) <= tableLimit) {
        // length[i][j]: the longest common subsequence of the middle parts from i and from j on.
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
                steps.push_back({Op::keep, prefix + i, prefix + j});
                ++i;
                ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                steps.push_back({Op::remove, prefix + i, prefix + j});
                ++i;
            } else {
                steps.push_back({Op::insert, prefix + i, prefix + j});
                ++j;
            }
        }
    }
    for (; i < n; ++i) {
        steps.push_back({Op::remove, prefix + i, prefix + j});
    }
    for (; j < m; ++j) {
        steps.push_back({Op::insert, prefix + n, prefix + j});
    }
    for (std::size_t index = 0; index < suffix; ++index) {
        steps.push_back({Op::keep, prefix + n + index, prefix + m + index});
    }

    // Within each run of changes, removals go first, as diff and patch users expect to read them.
    for (std::size_t start = 0; start < steps.size();) {
        if (steps[start].op == Op::keep) {
            ++start;
            continue;
        }
        std::size_t stop = start;
        while (stop < steps.size() && steps[stop].op != Op::keep) {
            ++stop;
        }
        std::stable_partition(steps.begin() + static_cast<std::ptrdiff_t>(start),
                              steps.begin() + static_cast<std::ptrdiff_t>(stop),
                              [](const Step& step) { return step.op == Op::remove; });
        start = stop;
    }
    // Positions follow from the order of the steps alone.
    std::size_t oldIndex = 0;
    std::size_t newIndex = 0;
    for (Step& step : steps) {
        step.oldIndex = oldIndex;
        step.newIndex = newIndex;
        oldIndex += step.op != Op::insert;
        newIndex += step.op != Op::remove;
    }
    return steps;
}

// "start,count", where a range of one line is just its number and an empty range names the line
// before it.
std::string range(std::size_t first, std::size_t count) {
    const std::size_t start = count == 0 ? first : first + 1;
    return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

void appendLine(std::string& out, char marker, std::string_view line) {
    out.push_back(marker);
    out.append(line);
    if (!line.ends_with('\n')) {
        out.append("\n\\ No newline at end of file\n");
    }
}

}  // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view oldName,
                        std::string_view newName, std::size_t context) {
    if (before == after) {
        return "";
    }
    const auto a = linesOf(before);
    const auto b = linesOf(after);
    const std::vector<Step> steps = editScript(a, b);

    std::string out;
    out.append("--- ").append(oldName).append("\n");
    out.append("+++ ").append(newName).append("\n");

    std::size_t index = 0;
    while (index < steps.size()) {
        while (index < steps.size() && steps[index].op == Op::keep) {
            ++index;
        }
        if (index == steps.size()) {
            break;
        }
        // A hunk runs from `context` lines before its first change to `context` lines after its last,
        // taking in every change that lies closer than twice the context to the one before.
        const std::size_t first = index >= context ? index - context : 0;
        std::size_t last = index;
        std::size_t scan = index;
        while (scan < steps.size()) {
            if (steps[scan].op != Op::keep) {
                last = scan;
                ++scan;
                continue;
            }
            std::size_t run = scan;
            while (run < steps.size() && steps[run].op == Op::keep) {
                ++run;
            }
            if (run == steps.size() || run - scan > 2 * context) {
                break;
            }
            scan = run;
        }
        const std::size_t stop = std::min(steps.size(), last + 1 + context);

        std::size_t oldCount = 0;
        std::size_t newCount = 0;
        for (std::size_t step = first; step < stop; ++step) {
            oldCount += steps[step].op != Op::insert;
            newCount += steps[step].op != Op::remove;
        }
        out.append("@@ -")
            .append(range(steps[first].oldIndex, oldCount))
            .append(" +")
            .append(range(steps[first].newIndex, newCount))
            .append(" @@\n");
        for (std::size_t step = first; step < stop; ++step) {
            switch (steps[step].op) {
                case Op::keep:
                    appendLine(out, ' ', a[steps[step].oldIndex]);
                    break;
                case Op::remove:
                    appendLine(out, '-', a[steps[step].oldIndex]);
                    break;
                case Op::insert:
                    appendLine(out, '+', b[steps[step].newIndex]);
                    break;
            }
        }
        index = stop;
    }
    return out;
}

}  // namespace tirvel::hooks
