#pragma once

// Folders as the application knows them, for an agent that runs on another machine or in a
// container: the agent reports its own folders, which match no workspace until their remote prefix
// is replaced by the local one.

#include "TirvelControl/Services/Result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel {

class FolderMap {
public:
    // The environment variable that holds the pairs: "remote=local", separated by ":".
    static constexpr std::string_view variable = "TIRVEL_FOLDER_MAP";

    struct Pair {
        std::string remote;
        std::string local;
        friend bool operator==(const Pair&, const Pair&) = default;
    };

    struct Problem {
        enum class Kind {
            noEquals,     // a pair without "="
            notAbsolute,  // a side that does not begin with "/"
            duplicate,    // a remote prefix given twice
        };
        Kind kind;
        std::size_t pair;  // which pair, counted from 0
        friend bool operator==(const Problem&, const Problem&) = default;
    };

    // The pairs of a variable's value; an empty value maps nothing. Empty pairs (from "::" or a
    // trailing ":") are skipped, trailing slashes of either side are dropped.
    static Result<FolderMap, Problem> parse(std::string_view value);

    // The pair whose remote prefix is the longest one that `path` equals or lies under, by whole path
    // components; absent when none does.
    const Pair* matching(std::string_view path) const;
    // `path` with the remote prefix of its matching pair replaced by the local one; unchanged when no
    // pair matches.
    std::string map(std::string_view path) const;

    const std::vector<Pair>& pairs() const { return pairs_; }
    bool empty() const { return pairs_.empty(); }

private:
    std::vector<Pair> pairs_;
};

}  // namespace tirvel
