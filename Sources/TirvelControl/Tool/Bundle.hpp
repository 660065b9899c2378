#pragma once

// The application bundle that encloses the tool, found from the tool's own location.

#include "TirvelControl/Services/Result.hpp"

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
// The same for the running executable.
std::optional<Info> runningToolInfo();
// Reads an Info.plist (XML or binary); absent unless it is a dictionary with string keys.
std::optional<Info> readInfoPlist(const std::string& path);

// CFBundleShortVersionString when it is a string, else "development build".
std::string versionText(const std::optional<Info>& info);

}  // namespace tirvel::Bundle
