#pragma once

// The word a user most likely meant, for the "did you mean" of a command line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::spelling {

// Edits that turn `typed` into `known`: insertions, deletions, substitutions and swaps of two
// neighbouring characters, each counting one; ASCII letters compare without regard to case, so
// that "Status" is as close to "status" as can be.
std::size_t distance(std::string_view typed, std::string_view known);

// The candidate closest to `typed`, the first of equally close ones; none when even that one is
// further than a third of its own length (at least one edit), where a suggestion would be a guess.
// Leading dashes are compared apart: "-home" is one edit from "--home", not two.
std::optional<std::string_view> closest(std::string_view typed,
                                        const std::vector<std::string_view>& candidates);

// "; did you mean 'status'?" after a refused word when one of the candidates is close to it, else
// nothing: the tail that tirvel-hooks and tirvel-sim put on an unknown command or option.
std::string suggestion(std::string_view typed, const std::vector<std::string_view>& candidates);

}  // namespace tirvel::spelling
