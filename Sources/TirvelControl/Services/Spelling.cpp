/*
 * Suggests a replacement for a mistyped command-line word. Control runs from suggestion to
 * closest, which skips candidates of the other kind, strips leading dashes and scores the rest
 * with distance. The score must pass a limit set by the candidate's length, and the returned view
 * keeps the candidate's dashes.
 */
#include "TirvelControl/Services/Spelling.hpp"

#include <algorithm>
#include <string>

namespace tirvel::spelling {

namespace {

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view undashed(std::string_view word) {
    // A word that is empty or all dashes finds npos; the clamp keeps substr in range and gives an
    // empty view.
    const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
    return word.substr(dashes);
}

}  // namespace

// The optimal string alignment distance, in three rows: words on a command line are short, and a
// swap needs the row before the last.
std::size_t distance(std::string_view typed, std::string_view known) {
    const std::size_t width = known.size() + 1;
    std::vector<std::size_t> before(width), last(width), row(width);
    for (std::size_t j = 0; j < width; ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j < width; ++j) {
            const bool same = folded(typed[i - 1]) == folded(known[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            // For "ab" against "ba", substitutions cost 2, but before[0] + 1 gives 1.
            if (i > 1 && j > 1 && folded(typed[i - 1]) == folded(known[j - 2]) &&
                folded(typed[i - 2]) == folded(known[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // The two swaps move the new row into last and the old last into before; row gets the
        // oldest, which the next pass overwrites entirely.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[known.size()];
}

std::optional<std::string_view> closest(std::string_view typed,
                                        const std::vector<std::string_view>& candidates) {
    const bool dashed = typed.starts_with('-');
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    for (std::string_view candidate : candidates) {
        // An option is never meant by a bare word, nor a command by a dashed one.
        if (candidate.starts_with('-') != dashed) {
            continue;
        }
        const std::string_view name = undashed(candidate);
        const std::size_t edits = distance(undashed(typed), name);
        // Integer division: a six-letter name allows 2 edits, a two-letter one still 1.
        if (edits > std::max<std::size_t>(1, name.size() / 3)) {
            continue;
        }
        if (!best || edits < bestDistance) {
            best = candidate;
            bestDistance = edits;
        }
    }
    return best;
}

std::string suggestion(std::string_view typed, const std::vector<std::string_view>& candidates) {
    const auto found = closest(typed, candidates);
    return found ? "; did you mean '" + std::string(*found) + "'?" : std::string();
}

}  // namespace tirvel::spelling
