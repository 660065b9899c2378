// The unified diff that add and remove --dry-run print: the lines of a settings file before and after.

#include "LineDiff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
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

// The lines of the differing middles as numbers, equal numbers for equal lines, so that the
// comparisons below are of integers. `shared` tells whether any line of `b` is also one of `a`.
struct Numbered {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    bool shared = false;
};

Numbered numbered(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                  std::size_t prefix, std::size_t n, std::size_t m) {
    Numbered result;
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(n + m);
    result.a.reserve(n);
    result.b.reserve(m);
    for (std::size_t index = 0; index < n; ++index) {
        const auto [found, added] =
            numbers.try_emplace(a[prefix + index], static_cast<std::uint32_t>(numbers.size()));
        result.a.push_back(found->second);
    }
    const std::size_t ofA = numbers.size();
    for (std::size_t index = 0; index < m; ++index) {
        const auto [found, added] =
            numbers.try_emplace(b[prefix + index], static_cast<std::uint32_t>(numbers.size()));
        result.shared = result.shared || found->second < ofA;
        result.b.push_back(found->second);
    }
    return result;
}

// The number of removals and insertions of a shortest edit script (Myers' greedy search), or absent
// when it takes more than `limit`: it costs about the script's length times the lines, not the lines
// squared.
std::optional<std::size_t> editDistance(const Numbered& lines, std::size_t limit) {
    const auto n = static_cast<std::ptrdiff_t>(lines.a.size());
    const auto m = static_cast<std::ptrdiff_t>(lines.b.size());
    const auto bound = static_cast<std::ptrdiff_t>(limit);
    // reach[offset + k]: the furthest line of `a` a path with the edits so far reaches on the diagonal
    // k = (line of a) - (line of b); -1 where none does.
    const std::ptrdiff_t offset = bound + 1;
    std::vector<std::ptrdiff_t> reach(static_cast<std::size_t>(2 * bound + 3), -1);
    auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
        return reach[static_cast<std::size_t>(offset + k)];
    };
    for (std::ptrdiff_t d = 0; d <= bound; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = d == 0 ? 0 : -1;
            // A removal from the diagonal below, or an insertion from the one above.
            if (k > -d && at(k - 1) >= 0 && at(k - 1) < n) {
                x = at(k - 1) + 1;
            }
            if (k < d && at(k + 1) >= 0 && at(k + 1) - (k + 1) < m) {
                x = std::max(x, at(k + 1));
            }
            if (x >= 0) {
                while (x < n && x - k < m &&
                       lines.a[static_cast<std::size_t>(x)] == lines.b[static_cast<std::size_t>(x - k)]) {
                    ++x;
                }
                if (x >= n && x - k >= m) {
                    return static_cast<std::size_t>(d);
                }
            }
            at(k) = x;
        }
    }
    return std::nullopt;
}

// Walks from the start of the middles to their end as the table of the longest common subsequence
// of their remainders, `length(row, column)`, leads: along equal lines, else to a removal unless that
// loses a common line, else to an insertion.
template <class Length>
void walk(std::vector<Step>& steps, const Numbered& lines, std::size_t prefix, std::size_t& i, std::size_t& j,
          const Length& length) {
    const std::size_t n = lines.a.size();
    const std::size_t m = lines.b.size();
    while (i < n && j < m) {
        if (lines.a[i] == lines.b[j]) {
            steps.push_back({Op::keep, prefix + i, prefix + j});
            ++i;
            ++j;
        } else if (length(i + 1, j) >= length(i, j + 1)) {
            steps.push_back({Op::remove, prefix + i, prefix + j});
            ++i;
        } else {
            steps.push_back({Op::insert, prefix + i, prefix + j});
            ++j;
        }
    }
}

// The walk over the whole table: every cell of the middles.
void walkTable(std::vector<Step>& steps, const Numbered& lines, std::size_t prefix, std::size_t& i,
               std::size_t& j) {
    const std::size_t n = lines.a.size();
    const std::size_t m = lines.b.size();
    // length[row][column]: the longest common subsequence of the middle parts from row and from column on.
    std::vector<std::uint32_t> length((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t row, std::size_t column) -> std::uint32_t& {
        return length[row * (m + 1) + column];
    };
    for (std::size_t row = n; row-- > 0;) {
        for (std::size_t column = m; column-- > 0;) {
            at(row, column) = lines.a[row] == lines.b[column]
                                  ? at(row + 1, column + 1) + 1
                                  : std::max(at(row + 1, column), at(row, column + 1));
        }
    }
    walk(steps, lines, prefix, i, j, at);
}

// The same walk over the diagonals a shortest edit script can reach. With `distance` edits, of which
// (distance + n - m) / 2 are removals, every path with as few edits stays between those diagonals;
// the walk only ever stands on such a path, and any cell beside it that leaves them cannot be on one,
// so counting only paths between them changes none of its choices. A few edits in a long file then
// take a narrow band instead of the whole table.
void walkBand(std::vector<Step>& steps, const Numbered& lines, std::size_t prefix, std::size_t& i,
              std::size_t& j, std::size_t distance) {
    const auto n = static_cast<std::ptrdiff_t>(lines.a.size());
    const auto m = static_cast<std::ptrdiff_t>(lines.b.size());
    const auto below = (static_cast<std::ptrdiff_t>(distance) + n - m) / 2;  // removals
    const auto above = static_cast<std::ptrdiff_t>(distance) - below;        // insertions
    const std::ptrdiff_t width = below + above + 1;
    // band[row][column - row + below]; -1 stands for a cell off the band, below any length.
    std::vector<std::int32_t> band(static_cast<std::size_t>((n + 1) * width), -1);
    auto cell = [&](std::ptrdiff_t row, std::ptrdiff_t column) -> std::int32_t* {
        const std::ptrdiff_t offset = column - row + below;
        return offset < 0 || offset >= width ? nullptr
                                             : &band[static_cast<std::size_t>(row * width + offset)];
    };
    auto length = [&](std::size_t row, std::size_t column) {
        const std::int32_t* found =
            cell(static_cast<std::ptrdiff_t>(row), static_cast<std::ptrdiff_t>(column));
        return found != nullptr ? *found : -1;
    };
    for (std::ptrdiff_t row = n; row >= 0; --row) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, row - below);
        for (std::ptrdiff_t column = std::min(m, row + above); column >= first; --column) {
            std::int32_t value = 0;
            if (row < n && column < m) {
                const auto r = static_cast<std::size_t>(row);
                const auto c = static_cast<std::size_t>(column);
                value = lines.a[r] == lines.b[c] ? length(r + 1, c + 1) + 1
                                                 : std::max(length(r + 1, c), length(r, c + 1));
            }
            *cell(row, column) = value;
        }
    }
    walk(steps, lines, prefix, i, j, length);
}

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
        const Numbered lines = numbered(a, b, prefix, n, m);
        // Middles without a line in common have no common subsequence: the walk removes every line
        // and then inserts every line, as it does past the limit.
        if (lines.shared) {
            // The band pays where it is much narrower than the table; a longer search than that
            // costs more than the table it would save.
            const std::size_t narrow = std::min(n, m) / 4;
            if (const auto distance = editDistance(lines, narrow)) {
                walkBand(steps, lines, prefix, i, j, *distance);
            } else {
                walkTable(steps, lines, prefix, i, j);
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
