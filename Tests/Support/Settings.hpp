#pragma once

// Helpers of the settings-file tests: what a folder holds, permission bits, a settings text of a
// given size, and the two halves of AgentHookFile's error.

#include "TirvelControl/Installation/AgentHooks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace tirvel::testing {

// The names in a folder; none when it cannot be listed.
inline std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A settings text of about `size` bytes that the agent has no entries in yet.
inline std::string paddedSettings(std::size_t size) {
    std::string text = "{\n  \"model\": \"opus\",\n  \"notes\": \"";
    text.append(size - text.size() - 4, 'n');
    text.append("\"\n}\n");
    return text;
}

// Copies, so that they outlive the result they come from.
template <class Value>
std::optional<FileError> fileErrorOf(const Result<Value, AgentHookFile::Error>& result) {
    if (result.ok() || !result.error().fileError()) {
        return std::nullopt;
    }
    return *result.error().fileError();
}

template <class Value>
std::optional<AgentHooks::Problem> problemOf(const Result<Value, AgentHookFile::Error>& result) {
    if (result.ok() || !result.error().problem()) {
        return std::nullopt;
    }
    return *result.error().problem();
}

}  // namespace tirvel::testing
