#pragma once

// Helpers of the permission-description tests: how the records print in a failure, JSON from a
// literal, and lines of each kind.

#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace tirvel {

inline void PrintTo(const AgentPermission& value, std::ostream* out) {
    *out << ControlCoding::line(value);
}
inline void PrintTo(const AgentPermission::Line& line, std::ostream* out) {
    *out << name(line.kind) << ' ' << ::testing::PrintToString(line.text);
}

namespace testing {

// The JSON value of a literal the test wrote; a failure when it is not JSON.
inline json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

inline AgentPermission::Line plain(std::string text) {
    return {std::move(text), AgentPermission::Line::Kind::plain};
}
inline AgentPermission::Line added(std::string text) {
    return {std::move(text), AgentPermission::Line::Kind::added};
}
inline AgentPermission::Line removed(std::string text) {
    return {std::move(text), AgentPermission::Line::Kind::removed};
}

}  // namespace testing
}  // namespace tirvel
