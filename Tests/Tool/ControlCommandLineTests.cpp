/*
 * Pins how the words after tirvelctl become a Parsed value: a run with its request and format, a
 * help text, the version, or a usage error with its exact message. Most tests are tables of
 * argument lists with the expected Parsed, fed through the local parse helper, which also fails if
 * standard input was read. The notify cases that end in a request call ControlCommandLine::parse
 * directly with a Recorded, because their requests take the folder and process number from its
 * fixed inputs. The last tests hold the help texts, the usage text and the timeouts to their
 * literal values.
 */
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
    // Counts across every inputs() call on the same object, so a test that parses several times
    // checks the total.
    int standardInputReads = 0;
    std::optional<std::string> input;
    // The first callback captures this, so the Recorded must stay alive and in place for as long
    // as the returned Inputs may be called. The fixed folder and number reappear in the requests
    // that notify builds: "/work/here" as cwd when no --cwd is given, and 4242 as process.
    ControlCommandLine::Inputs inputs() {
        return {
            [this]() -> std::optional<files::Bytes> {
                ++standardInputReads;
                // An absent input is passed on as absent, which differs from an input that is
                // present but empty.
                return input ? std::optional(files::Bytes(*input)) : std::nullopt;
            },
            "/work/here",
            [] { return std::optional<std::int32_t>(4242); },
            [](const std::string&) { return false; },
            {},
        };
    }
};

// Starts from a fresh Recorded for each call, so the count belongs to this argument list alone.
// Notify lines may come through here too, as long as they end in help or a usage error, since
// neither may touch standard input.
Parsed parse(const std::vector<std::string>& arguments) {
    Recorded recorded;
    Parsed parsed = ControlCommandLine::parse(arguments, recorded.inputs());
    // EXPECT rather than ASSERT: the function returns a value, which a fatal gtest assertion does
    // not allow, and the caller can still compare the result.
    EXPECT_EQ(recorded.standardInputReads, 0)
        << "standard input read for " << ::testing::PrintToString(arguments);
    return parsed;
}

// Builds the expected result for a command that runs. Fields not given here keep the defaults of
// ControlRequest, so a parser that filled in something extra for list, say, should differ from it.
// Flags such as follow are set by the caller afterwards.
Parsed run(Command command, Format format = Format::text,
           std::optional<std::string> workspace = std::nullopt) {
    ControlRequest request;
    request.command = command;
    request.workspace = std::move(workspace);
    return Parsed::run(request, format);
}

// Words after the command are joined with single spaces into one workspace name, so "my", "big",
// "project" need no quotes. An empty word still counts in the join: "" and "Mail" give " Mail",
// with the leading space kept. A word with one dash, such as "-h" after switch, is part of the
// name, while --json is taken out wherever it stands before a "--".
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
    // The arguments are printed with a failure, since every row fails on the same source line.
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }
}

// The rows also fix which error wins when a line has several. A value option without its value
// comes first, even for an unknown command: "frob --kind" reports --kind. Unknown options come
// next, so "frob --x --a" reports --a, and the command word or its workspace is judged last.
TEST(ControlCommandLineTest, ReportsUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // No arguments at all give an empty message, unlike an empty command word, which is reported
    // as unknown. For stop, two empty words are refused like one, although joined they would make
    // a space rather than nothing.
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

// Follows a notify line into the request it makes, covering both the values given as options and
// those that fall back to the inputs.
TEST(ControlCommandLineTest, HandsNotifyItsOptionsAndInputs) {
    // The last of repeated options wins, a value may begin with "--", and "--json" is accepted.
    Recorded recorded;
    // "--cwd" stands where the value of --message is due, so it becomes the message and does not
    // count as an option. That leaves the folder unset, and cwd falls back to "/work/here" below.
    Parsed parsed = ControlCommandLine::parse(
        {"notify", "--json", "--kind", "needs-input", "--kind", "done", "--message", "--cwd"},
        recorded.inputs());
    // Fatal on purpose: the lines below dereference parsed.request, which must not happen when the
    // result is a usage error.
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    // The format stays text although the line has --json: notify accepts the flag without acting
    // on it.
    EXPECT_EQ(parsed.format, Format::text);
    EXPECT_EQ(parsed.request->command, Command::notify);
    EXPECT_EQ(parsed.request->kind, AttentionKind::done);
    EXPECT_EQ(parsed.request->message, "--cwd");
    EXPECT_EQ(parsed.request->cwd, "/work/here");
    EXPECT_EQ(parsed.request->process, 4242);
    // Without --agent there is no hook input to take, so even a notify that runs must leave
    // standard input alone; reading it could block on a terminal.
    EXPECT_EQ(recorded.standardInputReads, 0);

    EXPECT_EQ(ControlCommandLine::parse({"notify", "stray"}, recorded.inputs()),
              Parsed::usage("notify takes options only."));
}

// After the first "--" each word is taken literally, including a later "--": "stop -- a -- b"
// names the workspace "a -- b". The separator itself is no word, so "list --" is a plain list and
// "switch --" still lacks its workspace.
TEST(ControlCommandLineTest, EndsOptionsAtTwoDashesAndTakesValuesAfterEquals) {
    // The helper has no parameter for follow, which is a field of Parsed and not of the request,
    // so it is set on the finished value.
    Parsed follow = run(Command::subscribe);
    follow.follow = true;
    Parsed followJSON = run(Command::subscribe, Format::json);
    followJSON.follow = true;
    struct Case {
        std::vector<std::string> arguments;
        Parsed expected;
    };
    const std::vector<Case> cases = {
        {{"switch", "--", "--scratch"}, run(Command::switch_, Format::text, "--scratch")},
        {{"switch", "--json", "--", "--help", "-x", "--json"},
         run(Command::switch_, Format::json, "--help -x --json")},
        {{"stop", "--", "a", "--", "b"}, run(Command::stop, Format::text, "a -- b")},
        {{"launch", "--", "-"}, run(Command::launch, Format::text, "-")},
        {{"list", "--"}, run(Command::list)},
        {{"help", "--"}, Parsed::help()},
        {{"subscribe", "--follow"}, follow},
        {{"subscribe", "--follow", "--json", "--follow"}, followJSON},
        {{"subscribe", "--follow", "--"}, follow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }

    // A flag with "=" is an error even when nothing follows it, as in "--json=", and "--help=me"
    // does not ask for help. Unknown options are reported by name without their value, but "--=x"
    // has no name before the "=", so it is reported whole. A leading "--" is read as the command
    // word.
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{"switch", "--"}, "switch needs a workspace."},
        {{"list", "--", "--json"}, "list takes no workspace."},
        {{"notify", "--", "--kind"}, "notify takes options only."},
        {{"--", "list"}, "Unknown command: --"},
        {{"list", "--json=x"}, "--json takes no value."},
        {{"list", "--json="}, "--json takes no value."},
        {{"subscribe", "--follow=yes"}, "--follow takes no value."},
        {{"switch", "--help=me"}, "--help takes no value."},
        {{"list", "--follow"}, "Unknown option for list: --follow"},
        {{"current", "--follow", "--json"}, "Unknown option for current: --follow"},
        {{"list", "--cwd=/tmp"}, "Unknown option for list: --cwd"},
        {{"list", "--zeta=1", "--alpha=2"}, "Unknown option for list: --alpha"},
        {{"list", "--=x"}, "Unknown option for list: --=x"},
        {{"notify", "--verbose=1"}, "Unknown option for notify: --verbose"},
        {{"frob", "--help"}, "Unknown command: frob"},
        {{"frob", "--help", "--x"}, "Unknown option for frob: --x"},
    };
    for (const auto& [arguments, message] : errors) {
        EXPECT_EQ(parse(arguments), Parsed::usage(message)) << ::testing::PrintToString(arguments);
    }

    // notify takes each value option in either form; the last one given wins, and only the first "="
    // ends the name.
    Recorded recorded;
    // An empty value after "=" still counts as a value, so "--agent=" is not reported as missing
    // one. The later "--agent=x" replaces it, which is why the message names x.
    Parsed parsed = ControlCommandLine::parse({"notify", "--agent=", "--agent=x"}, recorded.inputs());
    EXPECT_EQ(parsed, Parsed::usage("Unknown agent x: use claude, codex or cursor, or give --kind."));
    // Mixes both forms of --kind to show that they share one setting. "--message=a=b" splits at
    // the first "=" into the name and the value "a=b", and "--cwd=/src" takes precedence over the
    // folder from the inputs.
    parsed = ControlCommandLine::parse(
        {"notify", "--kind", "needs-input", "--kind=done", "--message=a=b", "--cwd=/src"}, recorded.inputs());
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    EXPECT_EQ(parsed.request->kind, AttentionKind::done);
    EXPECT_EQ(parsed.request->message, "a=b");
    EXPECT_EQ(parsed.request->cwd, "/src");
    // The total over both parses above: neither the unknown agent nor the notify without an agent
    // may read.
    EXPECT_EQ(recorded.standardInputReads, 0);
}

TEST(ControlCommandLineTest, HelpAfterACommandIsThatCommandsHelp) {
    // Every command word has its own help, which names it first.
    for (std::string word : {"list", "current", "switch", "launch", "stop", "subscribe", "notify", "help",
                             "-h", "--help", "version", "-v", "--version"}) {
        // The short and dashed spellings are looked up as they stand, so commandHelp itself has to
        // know them.
        const std::optional<std::string_view> help = ControlCommandLine::commandHelp(word);
        // Must stop the test when there is no help, because the checks below dereference it.
        ASSERT_TRUE(help) << word;
        const std::string canonical = word == "-h" || word == "--help"      ? "help"
                                      : word == "-v" || word == "--version" ? "version"
                                                                            : word;
        // Aliases share the text of their full word: "-v" must give a help that starts with
        // "Usage: tirvelctl version".
        const std::string head = "Usage: tirvelctl " + canonical;
        // Requiring a space or line feed after the word keeps a longer word with the same
        // beginning from passing.
        EXPECT_TRUE(help->starts_with(head + " ") || help->starts_with(head + "\n")) << *help;
        EXPECT_NE(help->find("Example"), std::string_view::npos) << word;
        EXPECT_FALSE(help->ends_with("\n")) << word;
        // With --help as a second word, even "help" and "--help" give the help of the help
        // command, whereas either one alone gives the general Parsed::help().
        EXPECT_EQ(parse({word, "--help"}), Parsed::help(*help)) << word;
    }
    EXPECT_FALSE(ControlCommandLine::commandHelp("frob"));
    EXPECT_FALSE(ControlCommandLine::commandHelp("--"));

    // Dereferences the lookup unchecked, so it may be called only with words that have a help, as
    // the loop above has established for those used below.
    const auto help = [](std::string_view word) {
        return Parsed::help(*ControlCommandLine::commandHelp(word));
    };
    struct Case {
        std::vector<std::string> arguments;
        Parsed expected;
    };
    const std::vector<Case> cases = {
        // Help outweighs the rest of the line, which need not be right.
        {{"switch", "Mail", "--help"}, help("switch")},
        {{"list", "--bogus", "--help", "Mail"}, help("list")},
        {{"list", "--cwd", "/x", "--help"}, help("list")},
        {{"notify", "--agent", "claude", "--kind", "Done", "--help"}, help("notify")},
        {{"subscribe", "--help", "--follow"}, help("subscribe")},
        // Only a flag asks for help: not a value, not a word after "--", not "-h".
        {{"switch", "--", "--help"}, run(Command::switch_, Format::text, "--help")},
        {{"switch", "-h"}, run(Command::switch_, Format::text, "-h")},
        {{"list", "--cwd", "--help"}, Parsed::usage("Unknown option for list: --cwd")},
        {{"--help", "--json"}, Parsed::help()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }

    // Compared character by character, so a change to this help must be made here too. The last
    // two literals join into a single line of the example.
    EXPECT_EQ(*ControlCommandLine::commandHelp("subscribe"),
              "Usage: tirvelctl subscribe [--follow]\n"
              "\n"
              "The active workspace, then each change, as JSON lines. Ends with exit status 3 when\n"
              "Tirvel quits.\n"
              "\n"
              "Options:\n"
              "  --follow   Wait for Tirvel while it is not running, and whenever it comes back go on\n"
              "             with the active workspace again, then each change; never ends by itself\n"
              "  --help     This help\n"
              "\n"
              "Example:\n"
              "  tirvelctl subscribe --follow | jq --unbuffered -r 'select(.event == \"workspace\") | "
              ".workspace.name'");

    // The message of "notify --message --help" is a value like any other.
    Recorded recorded;
    Parsed parsed = ControlCommandLine::parse({"notify", "--message", "--help"}, recorded.inputs());
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    EXPECT_EQ(parsed.request->message, "--help");
}

// A literal copy of the usage text, so that any change to its wording or column alignment shows up
// as a failure here.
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
        // The separator goes before each line except the first, so the text has no final line
        // feed. Testing joined for emptiness works because the first line is not empty; the blank
        // second line then adds just its line feed.
        joined += (joined.empty() ? "" : "\n") + line;
    }
    EXPECT_EQ(ControlCommandLine::usage, joined);
}

// Each command has its own limit in seconds: launch, which opens apps and lays them out, gets 240,
// while a plain query gets 10.
TEST(ControlCommandLineTest, WaitsForAnswersByCommand) {
    const std::vector<std::pair<Command, double>> cases = {
        {Command::list, 10}, {Command::current, 10},  {Command::switch_, 10}, {Command::launch, 240},
        {Command::stop, 60}, {Command::subscribe, 0}, {Command::notify, 1},
    };
    for (const auto& [command, seconds] : cases) {
        EXPECT_EQ(ControlCommandLine::readTimeout(command), seconds) << name(command);
    }
    // A separate constant, far above the 1 second that readTimeout gives notify.
    EXPECT_EQ(ControlCommandLine::permissionTimeout, 590);
    EXPECT_EQ(ControlCommandLine::writeTimeout, 5);
}

}  // namespace
}  // namespace tirvel
