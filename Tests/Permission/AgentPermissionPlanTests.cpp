/*
 * Checks how AgentPermission::plan() turns JSON input into a permission: a subject taken from the
 * first line, the plan's lines and a flag for completeness. The tests pass plan text to the local
 * plan() helper, which wraps it in JSON, and compare the result with lines built by plainLines().
 * They cover input without usable text, title markup, size limits and line endings. The home
 * folder is pinned only in the test that passes a folder.
 */
#include "Support/Permission.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace tirvel {

namespace {

using Kind = AgentPermission::Line::Kind;
using Line = AgentPermission::Line;
using Lines = std::vector<Line>;

Lines plainLines(const std::vector<std::string>& texts) {
    Lines lines;
    for (const auto& text : texts) {
        lines.push_back({text, Kind::plain});
    }
    return lines;
}

std::optional<AgentPermission> plan(const std::string& text, const std::optional<std::string>& folder = {}) {
    return AgentPermission::plan(json::Value{{"plan", text}}, folder);
}

// Repeats a whole UTF-8 sequence, which the fill constructor of std::string can't do because it
// takes a single char.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result += piece;
    }
    return result;
}

TEST(PermissionPlan, DescribesThePlanWithItsTitle) {
    const auto permission = [] {
        // Home is pinned only until the lambda returns, so "~/src" has to come from the call
        // itself and not from the later comparison.
        const testing::ScopedHome pinned("/Users/ada");
        return plan("\n\n# Add  *search*\n\n1. Index files\n   \n2. Query them\n\n \t\n", "/Users/ada/src");
    }();

    AgentPermission expected;
    expected.action = AgentPermission::Action::plan;
    expected.subject = "Add  search";
    // Blank lines at both ends are dropped, while the inner one keeps its three spaces. The lines
    // also keep the markup that the subject loses.
    expected.lines = plainLines({"# Add  *search*", "", "1. Index files", "   ", "2. Query them"});
    expected.folder = "~/src";
    EXPECT_EQ(permission, expected);
}

TEST(PermissionPlan, GivesNothingWithoutAPlan) {
    const std::string inputs[] = {
        R"({})",
        R"({"plan":5})",
        R"({"plan":["# A"]})",
        R"({"plan":""})",
        R"({"plan":" \n\t\n\u3000\r\n"})",
        R"("plan")",
    };
    for (const auto& input : inputs) {
        auto value = json::parse(input);
        ASSERT_TRUE(value) << input;
        EXPECT_EQ(AgentPermission::plan(*value, std::nullopt), std::nullopt) << input;
    }
}

TEST(PermissionPlan, TakesTheTitleFromTheFirstLine) {
    struct Case {
        std::string firstLine;
        std::string subject;
    };
    // One to six # marks form a heading only when a blank follows, and one such marker is removed,
    // so "# # Twice" gives "# Twice". List and quote markers stay. The limit of 400 characters
    // applies after the marker is gone: "# " and 400 letters are 402 characters and still aren't
    // cut.
    const Case cases[] = {
        {"# Plan", "Plan"},
        {"###### Six", "Six"},
        {"####### Seven", "####### Seven"},
        {"#NoBlank", "#NoBlank"},
        {"  ##\tIndented  ", "Indented"},
        {"# # Twice", "# Twice"},
        {"#", "#"},
        {"**Bold** plan with `code` and [a link](https://example.com)", "Bold plan with code and a link"},
        {"## ~~Old~~ _new_ approach", "Old new approach"},
        {"- Not a list", "- Not a list"},
        {"> Not a quote", "> Not a quote"},
        {"1. Not a list either", "1. Not a list either"},
        {"Plain title", "Plain title"},
        {"# " + std::string(401, 't'), std::string(400, 't') + "\u2026"},
        {"# " + std::string(400, 't'), std::string(400, 't')},
    };
    for (const auto& c : cases) {
        auto permission = plan(c.firstLine + "\nstep");
        ASSERT_TRUE(permission) << c.firstLine;
        EXPECT_EQ(permission->subject, c.subject) << c.firstLine;
        EXPECT_EQ(permission->lines, plainLines({c.firstLine, "step"})) << c.firstLine;
        EXPECT_TRUE(permission->complete) << c.firstLine;
    }
}

TEST(PermissionPlan, KeepsWithinTheLineAndByteBudget) {
    const std::string line10000(10000, 'a');
    const std::string twoByte = repeated("\u00E9", 7000);
    struct Case {
        std::string label;
        std::string plan;
        std::size_t lines;
        bool complete;
    };
    // The budget is 300 lines and 20000 bytes, line breaks not counted. 10000 + 10000 fits, and
    // one more byte drops the whole second line. Reading stops at the first line that doesn't fit,
    // so "b" and "c" are left out although there is room for them. An empty line costs no bytes.
    // 7000 two-byte characters take 14000 bytes, so 6001 more go one over.
    const Case cases[] = {
        {"300 lines", repeated("step\n", 300), 300, true},
        {"301 lines", repeated("step\n", 301), 300, false},
        {"300 lines and trailing blank lines", repeated("step\n", 300) + "\n \n\t\n", 300, true},
        {"two lines using the budget exactly", line10000 + "\n" + line10000, 2, true},
        {"an empty line after the budget is used", line10000 + "\n" + line10000 + "\n\nend", 3, false},
        {"a line one byte over", line10000 + "\n" + line10000 + "a", 1, false},
        {"a line over, then short ones", line10000 + "\n" + line10000 + "aa\nb\nc", 1, false},
        {"bytes, not characters", twoByte + "\n" + std::string(6001, 'b'), 1, false},
        {"single-byte characters", std::string(7000, 'x') + "\n" + std::string(6001, 'b'), 2, true},
        {"a long line", std::string(1000, 'l') + "\nend", 2, true},
        {"a first line over the budget", "# " + std::string(30000, 'T') + "\nend", 0, false},
    };
    for (const auto& c : cases) {
        auto permission = plan(c.plan);
        ASSERT_TRUE(permission) << c.label;
        EXPECT_EQ(permission->lines.size(), c.lines) << c.label;
        EXPECT_EQ(permission->complete, c.complete) << c.label;
        auto whole = permission::text(c.plan, Kind::plain);
        // The kept lines must be an unaltered start of the full text, never a line cut to fit.
        for (std::size_t index = 0; index < permission->lines.size() && index < whole.size(); ++index) {
            EXPECT_EQ(permission->lines[index], whole[index]) << c.label << " line " << index;
        }
    }

    auto overBudget = plan("# " + std::string(30000, 'T') + "\nend");
    ASSERT_TRUE(overBudget);
    EXPECT_EQ(overBudget->subject, std::string(400, 'T') + "\u2026");
}

TEST(PermissionPlan, ReadsLinesLikeText) {
    // A carriage return goes with its line feed. U+2028 neither splits a line nor makes it blank,
    // so it survives at the end.
    auto permission = plan("# T\r\n\r\nline\r\n\u2028\r\n");
    ASSERT_TRUE(permission);
    EXPECT_EQ(permission->lines, plainLines({"# T", "", "line", "\u2028"}));
    EXPECT_EQ(permission->subject, "T");
}

}  // namespace
}  // namespace tirvel
