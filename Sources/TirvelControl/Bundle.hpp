#pragma once

// The application bundle that encloses the tool, found from the tool's own location.

#include "Result.hpp"
#include "UnixSocket.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tirvel::Bundle {

// The string-valued entries of an Info.plist; values of other types are kept only as "present".
struct Info {
    std::map<std::string, std::optional<std::string>>
        values;  // key to its string value, or absent when not a string
    std::optional<std::string> string(const std::string& key) const;
};

// The Info.plist of the bundle whose Contents folder holds the folder of `executable` (links resolved).
std::optional<Info> enclosingAppInfo(const std::optional<std::string>& executable);
// Reads an Info.plist (XML or binary); absent unless it is a dictionary with string keys.
std::optional<Info> readInfoPlist(const std::string& path);

// CFBundleShortVersionString when it is a string, else "development build".
std::string versionText(const std::optional<Info>& info);

// The control-socket paths to try, in order: TIRVEL_SOCKET alone when set and not empty; else the
// flavour of the bundle identifier; else "Tirvel" then "Tirvel Dev".
// The bundle is read only when the environment does not decide.
std::vector<std::string> socketPaths(const std::map<std::string, std::string>& environment,
                                     const std::function<std::optional<Info>()>& info,
                                     const std::optional<std::string>& applicationSupport = std::nullopt);

// The first candidate that accepts a connection whose peer runs as the current user, configured with the
// read time-out; else the failure of the last candidate. A peer of another user counts as a failed
// connection, so that no other account can answer, and so decide, an agent's permission request.
Result<int, UnixSocket::Failure> connect(const std::vector<std::string>& candidates, double timeout);

}  // namespace tirvel::Bundle
