/*
 * Turns a list of remote=local pairs into a table, then rewrites paths by their longest matching
 * prefix. Parsing stores both sides absolute and without trailing slashes, which lookup and
 * rewriting count on. The first bad pair ends parsing.
 */
#include "TirvelControl/Services/FolderMap.hpp"

namespace tirvel {

namespace {

// "/" stays itself: it is the prefix of every absolute path.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

bool under(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) {
        return false;
    }
    // Equal sizes are ruled out first, so the index stays inside `path`; "/srv/app" covers
    // "/srv/app/x" but not "/srv/apple".
    return path.size() == prefix.size() || prefix == "/" || path[prefix.size()] == '/';
}

}  // namespace

Result<FolderMap, FolderMap::Problem> FolderMap::parse(std::string_view value) {
    FolderMap map;
    std::size_t index = 0;
    while (!value.empty()) {
        const std::size_t colon = value.find(':');
        const std::string_view pair = value.substr(0, colon);
        value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        if (pair.empty()) {
            continue;
        }
        // The first "=" splits the pair, so a local folder may hold "=" but a remote one cannot.
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            return failure(Problem{Problem::Kind::noEquals, index});
        }
        const std::string_view remote = withoutTrailingSlashes(pair.substr(0, equals));
        const std::string_view local = withoutTrailingSlashes(pair.substr(equals + 1));
        if (!remote.starts_with('/') || !local.starts_with('/')) {
            return failure(Problem{Problem::Kind::notAbsolute, index});
        }
        for (const Pair& earlier : map.pairs_) {
            if (earlier.remote == remote) {
                return failure(Problem{Problem::Kind::duplicate, index});
            }
        }
        map.pairs_.push_back(Pair{std::string(remote), std::string(local)});
        // Skipped empty pairs are not counted: in "::/a" the faulty pair is 0.
        ++index;
    }
    return map;
}

const FolderMap::Pair* FolderMap::matching(std::string_view path) const {
    const Pair* best = nullptr;
    for (const Pair& pair : pairs_) {
        // No tie can arise: two equally long prefixes of one path are the same text, which parsing
        // refuses.
        if (under(path, pair.remote) && (best == nullptr || pair.remote.size() > best->remote.size())) {
            best = &pair;
        }
    }
    return best;
}

std::string FolderMap::map(std::string_view path) const {
    const Pair* pair = matching(path);
    if (pair == nullptr) {
        return std::string(path);
    }
    // Under "/" the whole path is the rest, its first slash included.
    std::string_view rest = pair->remote == "/" ? path : path.substr(pair->remote.size());
    // "/srv/" under "/srv" gives the local folder without a trailing slash.
    if (rest == "/") {
        rest = {};
    }
    if (rest.empty()) {
        return pair->local;
    }
    // With "/srv=/", "/srv/x" becomes "/x", not "//x".
    return (pair->local == "/" ? std::string() : pair->local) + std::string(rest);
}

}  // namespace tirvel
