/*
 * Checks the text that Output makes from a response, both as a table of workspaces and as the full
 * output of a command. In text format the command selects which part of the response is printed,
 * if any; in JSON format the whole response is written whatever the command. Names are escaped
 * differently in the two formats, so each has its own test for control characters.
 */
#include "TirvelControl/Tool/Output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirvel {
namespace {

using ControlCommandLine::Format;
using Command = ControlRequest::Command;

// All summaries share one identifier and one section. The table shows neither, but the JSON test
// spells out both, so a change here must be repeated there.
WorkspaceSummary workspace(std::string name, std::int64_t windows, bool active = false,
                           std::optional<std::string> shortcut = std::nullopt) {
    WorkspaceSummary summary;
    summary.id = *UUID::parse("0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5");
    summary.name = std::move(name);
    summary.section = "Work";
    summary.active = active;
    summary.windows = windows;
    summary.shortcut = std::move(shortcut);
    return summary;
}

TEST(OutputTest, WorkspaceTableAlignsByCharacters) {
    struct Case {
        const char* what;
        std::vector<WorkspaceSummary> rows;
        std::string expected;
    };
    // A name is padded to the widest one in the table, then two spaces follow. Mail has 4
    // characters and Notes 5, so Mail gets one space of padding and three in all. The flag with
    // Paris counts as 7, which gives the accented name of 4 five spaces. The window count is not
    // padded, so a shortcut begins two spaces after it in each row.
    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"two rows with a shortcut",
         {workspace("Mail", 3, true, "F1"), workspace("Notes", 1)},
         "* Mail   3 windows  F1\n"
         "  Notes  1 window\n"},
        {"window counts 0, 1 and 2",
         {workspace("A", 0), workspace("B", 1), workspace("C", 2)},
         "  A  0 windows\n"
         "  B  1 window\n"
         "  C  2 windows\n"},
        // e + U+0301 is one character; the ZWJ family and the flag are one character each.
        {"combining marks and emoji",
         {workspace("Cafe\u0301", 2), workspace("\U0001F469\u200D\U0001F4BB", 1, true, "\u2318 1"),
          workspace("\U0001F1EB\U0001F1F7 Paris", 12)},
         "  Cafe\u0301     2 windows\n"
         "* \U0001F469\u200D\U0001F4BB        1 window  \u2318 1\n"
         "  \U0001F1EB\U0001F1F7 Paris  12 windows\n"},
        {"every active row is marked",
         {workspace("One", 1, true), workspace("Two", 1, true), workspace("Six", 6)},
         "* One  1 window\n"
         "* Two  1 window\n"
         "  Six  6 windows\n"},
        // Shown escaped and aligned by what is shown: ESC ] 0 ; retitles a terminal, ESC [ 2 J clears it.
        {"control characters in names and shortcuts",
         {workspace("\x1b]0;pwned\a", 1, true, "F\x1b[2J"), workspace("Tab\there", 2),
          workspace("csi \xc2\x9b", 3)},
         "* \\x1B]0;pwned\\x07  1 window  F\\x1B[2J\n"
         "  Tab\\x09here       2 windows\n"
         "  csi \\u009B        3 windows\n"},
        {"an empty shortcut still gets its column",
         {workspace("Mail", 1, false, "")},
         "  Mail  1 window  \n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Output::workspaceTable(c.rows), c.expected) << c.what;
    }
}

TEST(OutputTest, RendersTextByCommand) {
    // This response has both a list and a single workspace, with different names, so the output
    // reveals which of the two a command took.
    ControlResponse listed;
    listed.ok = true;
    listed.workspaces = std::vector<WorkspaceSummary>{workspace("Mail", 2, true)};
    listed.workspace = workspace("Notes", 1);

    ControlResponse bare;
    bare.ok = true;
    ControlResponse twoLines = bare;
    twoLines.workspace = workspace("Two\nlines", 1);
    ControlResponse emptyList = bare;
    emptyList.workspaces = std::vector<WorkspaceSummary>{};

    // The response is held by reference, so the responses above must outlive the table.
    struct Case {
        const char* what;
        const ControlResponse& response;
        Command command;
        std::string expected;
    };
    // The last four rows use the filled response, which shows that these commands stay silent in
    // text format even when there is something to print.
    const std::vector<Case> cases = {
        {"list", listed, Command::list, "* Mail  2 windows\n"},
        {"list without workspaces", bare, Command::list, ""},
        {"list with an empty list", emptyList, Command::list, ""},
        {"current", listed, Command::current, "Notes\n"},
        {"current without a workspace", bare, Command::current, ""},
        {"current with a line feed in the name", twoLines, Command::current, "Two\\x0Alines\n"},
        {"switch", listed, Command::switch_, ""},
        {"launch", listed, Command::launch, ""},
        {"stop", listed, Command::stop, ""},
        {"notify", listed, Command::notify, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Output::rendered(c.response, Format::text, c.command), c.expected) << c.what;
    }
}

TEST(OutputTest, JSONFormatWritesTheWholeResponseForEveryCommand) {
    ControlResponse bare;
    bare.ok = true;
    ControlResponse listed = bare;
    listed.error = "Slow/late";
    listed.workspaces = std::vector<WorkspaceSummary>{workspace("Mail", 2, true, "F1")};

    // JSON escapes control characters its own way, which a script reads back as they were.
    ControlResponse control = bare;
    control.workspace = workspace("a\x1b[2J\xc2\x9b", 1);
    EXPECT_NE(
        Output::rendered(control, Format::json, Command::current).find("\"name\":\"a\\u001b[2J\xc2\x9b\""),
        std::string::npos);

    // Fields that are not set are left out entirely instead of being written as null, and the
    // output ends with a line feed.
    for (Command command : {Command::list, Command::current, Command::switch_, Command::notify}) {
        EXPECT_EQ(Output::rendered(bare, Format::json, command), "{\"ok\":true}\n") << name(command);
    }
    // The match is exact, so it also fixes the alphabetical order of the keys at both levels and
    // the unescaped slash in the error.
    EXPECT_EQ(Output::rendered(listed, Format::json, Command::list),
              "{\"error\":\"Slow/late\",\"ok\":true,\"workspaces\":[{\"active\":true,"
              "\"id\":\"0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5\",\"name\":\"Mail\",\"section\":\"Work\","
              "\"shortcut\":\"F1\",\"windows\":2}]}\n");
}

}  // namespace
}  // namespace tirvel
