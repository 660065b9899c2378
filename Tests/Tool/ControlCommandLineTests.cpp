#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirvel {
namespace {

using ControlCommandLine::Format;
using ControlCommandLine::Parsed;
using Command = ControlRequest::Command;

// Inputs whose callbacks count their use: only notify may read standard input.
struct Recorded {
    int standardInputReads = 0;
    std::optional<std::string> input;
    ControlCommandLine::Inputs inputs() {
        return {
            [this]() -> const std::optional<std::string>& {
                ++standardInputReads;
                return input;
            },
            "/work/here",
            [] { return std::optional<std::int32_t>(4242); },
            [](const std::string&) { return false; },
            {},
        };
    }
};

Parsed parse(const std::vector<std::string>& arguments) {
    Recorded recorded;
    Parsed parsed = ControlCommandLine::parse(arguments, recorded.inputs());
    EXPECT_EQ(recorded.standardInputReads, 0)
        << "standard input read for " << ::testing::PrintToString(arguments);
    return parsed;
}

Parsed run(Command command, Format format = Format::text,
           std::optional<std::string> workspace = std::nullopt) {
    ControlRequest request;
    request.command = command;
    request.workspace = std::move(workspace);
    return Parsed::run(request, format);
}

TEST(ControlCommandLineTest, ParsesCommands) {
    struct Case {
        std::vector<std::string> arguments;
        Parsed expected;
    };
    const std::vector<Case> cases = {
        {{"help"}, Parsed::help()},
        {{"-h"}, Parsed::help()},
        {{"--help"}, Parsed::help()},
        {{"help", "--json"}, Parsed::help()},
        {{"help", "me", "now"}, Parsed::help()},
        {{"version"}, Parsed::version()},
        {{"-v"}, Parsed::version()},
        {{"--version", "--json"}, Parsed::version()},
        {{"version", "extra"}, Parsed::version()},
        {{"list"}, run(Command::list)},
        {{"list", "--json"}, run(Command::list, Format::json)},
        {{"list", "--json", "--json"}, run(Command::list, Format::json)},
        {{"current"}, run(Command::current)},
        {{"current", "--json"}, run(Command::current, Format::json)},
        {{"subscribe"}, run(Command::subscribe)},
        {{"switch", "Mail"}, run(Command::switch_, Format::text, "Mail")},
        {{"switch", "my", "big", "project"}, run(Command::switch_, Format::text, "my big project")},
        {{"switch", "-"}, run(Command::switch_, Format::text, "-")},
        {{"switch", "-h", "-v"}, run(Command::switch_, Format::text, "-h -v")},
        {{"switch", "--json", "Mail", "Box"}, run(Command::switch_, Format::json, "Mail Box")},
        {{"switch", "", "Mail"}, run(Command::switch_, Format::text, " Mail")},
        {{"launch", "Caf\u00e9"}, run(Command::launch, Format::text, "Caf\u00e9")},
        {{"stop", "Mail"}, run(Command::stop, Format::text, "Mail")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ControlCommandLineTest, ReportsUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"list", "--cwd"}, "--cwd needs a value."},
        {{"list", "--cwd", "/tmp"}, "Unknown option for list: --cwd"},
        {{"frob", "--kind"}, "--kind needs a value."},
        {{"notify", "--agent"}, "--agent needs a value."},
        {{"notify", "--kind", "done", "--message"}, "--message needs a value."},
        // The value is consumed whatever it looks like, so the value option itself is reported.
        {{"list", "--message", "--json"}, "Unknown option for list: --message"},
        // Options are reported before flags, the smallest first.
        {{"list", "--b", "--cwd", "x", "--agent", "y"}, "Unknown option for list: --agent"},
        {{"list", "--zeta", "--alpha"}, "Unknown option for list: --alpha"},
        {{"frob", "--x", "--a"}, "Unknown option for frob: --a"},
        {{"help", "--verbose"}, "Unknown option for help: --verbose"},
        {{"version", "--kind", "done"}, "Unknown option for version: --kind"},
        {{"launch", "--agent", "claude", "Mail"}, "Unknown option for launch: --agent"},
        {{"list", "Mail"}, "list takes no workspace."},
        {{"list", "-h"}, "list takes no workspace."},
        {{"current", "Mail"}, "current takes no workspace."},
        {{"subscribe", "-"}, "subscribe takes no workspace."},
        {{"switch"}, "switch needs a workspace."},
        {{"launch", "--json"}, "launch needs a workspace."},
        {{"stop"}, "stop needs a workspace."},
        {{"stop", ""}, "stop needs a workspace."},
        {{"stop", "", ""}, "stop needs a workspace."},
        {{"notify", "--x"}, "Unknown option for notify: --x"},
        {{"notify", "--json", "--zz", "--b", "--kind", "done"}, "Unknown option for notify: --b"},
        {{"frob"}, "Unknown command: frob"},
        {{"List"}, "Unknown command: List"},
        {{"--json"}, "Unknown command: --json"},
        {{""}, "Unknown command: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.arguments), Parsed::usage(c.message)) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ControlCommandLineTest, HandsNotifyItsOptionsAndInputs) {
    // The last of repeated options wins, a value may begin with "--", and "--json" is accepted.
    Recorded recorded;
    Parsed parsed = ControlCommandLine::parse(
        {"notify", "--json", "--kind", "needs-input", "--kind", "done", "--message", "--cwd"},
        recorded.inputs());
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    EXPECT_EQ(parsed.format, Format::text);
    EXPECT_EQ(parsed.request->command, Command::notify);
    EXPECT_EQ(parsed.request->kind, AttentionKind::done);
    EXPECT_EQ(parsed.request->message, "--cwd");
    EXPECT_EQ(parsed.request->cwd, "/work/here");
    EXPECT_EQ(parsed.request->process, 4242);
    EXPECT_EQ(recorded.standardInputReads, 0);

    EXPECT_EQ(ControlCommandLine::parse({"notify", "stray"}, recorded.inputs()),
              Parsed::usage("notify takes options only."));
}

TEST(ControlCommandLineTest, UsageTextIsTheSixteenLines) {
    const std::vector<std::string> lines = {
        "Usage: tirvelctl <command> [options]",
        "",
        "Commands:",
        "  list [--json]        Every workspace; * marks the active one",
        "  current [--json]     The active workspace's name",
        "  switch <workspace>   Switch to a workspace, by name, the start of it, or - for the previous",
        "  launch <workspace>   Open a workspace's apps and apply its layout",
        "  stop <workspace>     End a workspace's terminal commands, close its windows, quit its apps",
        "  subscribe            The active workspace, then each change, as JSON lines",
        "  notify [options]     Mark the workspace of a folder as waiting for you",
        "    --agent <name>       claude, codex or cursor: reads the agent's hook input",
        "    --kind <kind>        needs-input (the default) or done",
        "    --cwd <folder>       The agent's folder (default: the current one)",
        "    --message <text>     Shown with the mark",
        "  help                 This help",
        "  version              The version of Tirvel this command came with",
    };
    std::string joined;
    for (const std::string& line : lines) {
        joined += (joined.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(ControlCommandLine::usage, joined);
}

TEST(ControlCommandLineTest, WaitsForAnswersByCommand) {
    const std::vector<std::pair<Command, double>> cases = {
        {Command::list, 10}, {Command::current, 10},  {Command::switch_, 10}, {Command::launch, 240},
        {Command::stop, 60}, {Command::subscribe, 0}, {Command::notify, 1},
    };
    for (const auto& [command, seconds] : cases) {
        EXPECT_EQ(ControlCommandLine::readTimeout(command), seconds) << name(command);
    }
    EXPECT_EQ(ControlCommandLine::permissionTimeout, 590);
    EXPECT_EQ(ControlCommandLine::writeTimeout, 5);
}

}  // namespace
}  // namespace tirvel
