/*
 * Runs the tirvel-hooks command inside the test process and compares its exit status and both
 * output texts with exact expectations. Argument mistakes, help and the usage texts go through the
 * command's entry point or straight through its parser. One test works on a real temporary home
 * folder, to see how a settings link owned by another user is refused. The last test calls the
 * line diff directly and checks hunk ranges, context and the marker for a missing final line
 * break.
 */
#include "HooksCommand.hpp"
#include "LineDiff.hpp"
#include "Support/Support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tirvel::AgentHooks::Agent;
using tirvel::hooks::Command;
using tirvel::hooks::unifiedDiff;

// What one run of the command leaves behind: the exit status and the texts for standard output and
// standard error, kept apart so that a test can tell which of the two a message went to.
struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Calls the command's entry point as a function, without starting a process. Each call hands it
// fresh, empty strings, so text from an earlier run cannot leak into a later expectation.
Ran hooks(const std::vector<std::string>& arguments) {
    Ran run;
    run.status = tirvel::hooks::main(arguments, run.out, run.err);
    return run;
}

TEST(HooksCommand, UsageErrors) {
    const std::string usage = hooks({"--help"}).out;
    // An assertion and not an expectation, because the cases below build their expected error text
    // from this usage; if it were wrong, each of those failures would only repeat this one.
    ASSERT_EQ(usage, tirvel::hooks::usage);
    // The message is stored without the program's name before it and the usage after it; the loop
    // adds both.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The first argument has to be the command, so an option put before it is reported as an
    // unknown command. An option's value is not counted as an agent: "add --home /x" still lacks
    // one. A suggestion appears for a near miss such as 'stauts', but not for 'rm', which
    // resembles no command closely enough.
    const Case cases[] = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--home", "/x", "status", "claude"}, "unknown command '--home'"},
        {{"stauts", "claude"}, "unknown command 'stauts'; did you mean 'status'?"},
        {{"Doctor"}, "unknown command 'Doctor'; did you mean 'doctor'?"},
        {{"snipet", "claude"}, "unknown command 'snipet'; did you mean 'snippet'?"},
        {{"--verison"}, "unknown command '--verison'; did you mean '--version'?"},
        {{"rm", "claude"}, "unknown command 'rm'"},
        {{"help", "ad"}, "unknown command 'ad'; did you mean 'add'?"},
        {{"help", "--version"}, "unknown command '--version'"},
        {{"help", "add", "remove"}, "help takes at most one command"},
        {{"status"}, "status needs at least one agent: claude, codex, cursor or all"},
        {{"add", "--home", "/x"}, "add needs at least one agent: claude, codex, cursor or all"},
        {{"add", "gemini"}, "unknown agent 'gemini' (expected claude, codex, cursor or all)"},
        {{"add", "Claude"}, "unknown agent 'Claude' (expected claude, codex, cursor or all)"},
        {{"add", "claude", "--verbose"}, "unknown option '--verbose'"},
        {{"add", "claude", "-n"}, "unknown option '-n'"},
        {{"add", "claude", "--dryrun"}, "unknown option '--dryrun'; did you mean '--dry-run'?"},
        {{"add", "claude", "--hom=/x"}, "unknown option '--hom'; did you mean '--home'?"},
        {{"add", "claude", "-tool", "/x/tirvelctl"}, "unknown option '-tool'; did you mean '--tool'?"},
        {{"add", "claude", "--hlep"}, "unknown option '--hlep'; did you mean '--help'?"},
        // Only an option the command takes is suggested.
        {{"remove", "claude", "--tol", "/x/tirvelctl"}, "unknown option '--tol'"},
        {{"add", "claude", "--help=yes"}, "--help takes no value"},
        {{"remove", "claude", "--tool", "/x/tirvelctl"}, "--tool does not apply to remove"},
        {{"status", "claude", "--dry-run"}, "--dry-run does not apply to status"},
        {{"snippet", "claude", "--home", "/x"}, "--home does not apply to snippet"},
        {{"add", "claude", "--home"}, "--home needs a value"},
        {{"add", "claude", "--home="}, "--home needs a value"},
        {{"add", "claude", "--tool", ""}, "--tool needs a value"},
        {{"add", "claude", "--tool", "bin/tirvelctl"}, "--tool needs an absolute path"},
        {{"add", "claude", "--tool=bin/tirvelctl"}, "--tool needs an absolute path"},
        {{"add", "claude", "--tool", "/tmp/\xFF/tirvelctl"}, "--tool is not a UTF-8 path"},
        {{"add", "claude", "--home", "/a", "--home=/b"}, "--home given twice"},
        {{"add", "claude", "--dry-run", "--dry-run"}, "--dry-run given twice"},
        {{"add", "claude", "--dry-run=yes"}, "--dry-run takes no value"},
        {{"snippet"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "all"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"snippet", "claude", "codex"}, "snippet takes exactly one agent: claude, codex or cursor"},
        {{"version", "claude"}, "version takes no arguments"},
        {{"--version", "--home", "/x"}, "--home does not apply to version"},
    };
    // A mistake after a known command is followed by that command's usage, any other by the whole.
    const std::pair<std::string, Command> named[] = {
        {"status", Command::status},   {"add", Command::add},         {"remove", Command::remove},
        {"snippet", Command::snippet}, {"version", Command::version}, {"--version", Command::version}};
    for (const Case& test : cases) {
        // Starts from the whole usage and is narrowed when the first argument is in the table
        // above: {"add", "gemini"} expects the usage of add, while {"frobnicate"} keeps the whole.
        std::string expected = usage;
        for (const auto& [word, command] : named) {
            // The first case has no arguments at all, so the emptiness check must come before the
            // first one is read.
            if (!test.arguments.empty() && test.arguments[0] == word) {
                expected = tirvel::hooks::commandUsage(command);
            }
        }
        // "help" is left out of the table because its mistakes differ: a wrong topic, as in "help
        // ad", is followed by the whole usage, but too many topics by the usage of help itself.
        if (test.message == "help takes at most one command") {
            expected = tirvel::hooks::commandUsage(Command::help);
        }
        const Ran run = hooks(test.arguments);
        // Usage mistakes exit with 2, which keeps them apart from the 1 of a command that was
        // understood but failed.
        EXPECT_EQ(run.status, 2) << test.message;
        // Standard output stays empty, so a caller that captures it never takes an error for a
        // result.
        EXPECT_EQ(run.out, "") << test.message;
        EXPECT_EQ(run.err, "tirvel-hooks: " + test.message + "\n\n" + expected);
    }
}

TEST(HooksCommand, HelpVersionAndTheTwoFormsOfAValue) {
    // The topic is the command that help was asked about; it is empty when the whole usage is
    // meant, and also for commands other than help.
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        std::optional<Command> topic;
    };
    // Help is found even where it stands in the place of a value, as in "doctor --home --help". An
    // unknown command followed by --help gives help without a topic instead of an error.
    const Case cases[] = {
        {{"help"}, Command::help, std::nullopt},
        {{"--help"}, Command::help, std::nullopt},
        {{"-h"}, Command::help, std::nullopt},
        {{"help", "add"}, Command::help, Command::add},
        {{"help", "version"}, Command::help, Command::version},
        {{"help", "--help"}, Command::help, Command::help},
        {{"add", "--help"}, Command::help, Command::add},
        // Help wins over the mistakes around it.
        {{"remove", "gemini", "--tool", "x", "-h"}, Command::help, Command::remove},
        {{"doctor", "--home", "--help"}, Command::help, Command::doctor},
        {{"frobnicate", "--help"}, Command::help, std::nullopt},
        {{"version"}, Command::version, std::nullopt},
        {{"--version"}, Command::version, std::nullopt},
        {{"-v"}, Command::version, std::nullopt},
    };
    for (const Case& test : cases) {
        const auto parsed = tirvel::hooks::parse(test.arguments);
        // The streamed text is evaluated only when the assertion fails, so the error is read only
        // from a result that holds one.
        ASSERT_TRUE(parsed) << test.arguments[0] << ": " << parsed.error().message;
        EXPECT_EQ(parsed->command, test.command) << test.arguments[0];
        EXPECT_EQ(parsed->topic, test.topic) << test.arguments[0];
    }

    // The home value contains an equals sign on purpose. In the joined form, "--home=/h=1" has to
    // be split at the first one, giving "/h=1"; a split at the last would give "1".
    const auto spaced =
        tirvel::hooks::parse({"add", "claude", "--home", "/h=1", "--tool", "/t/tirvelctl", "--dry-run"});
    // The agent and the options also come in another order than above, and the result must not
    // depend on it.
    const auto joined =
        tirvel::hooks::parse({"add", "--home=/h=1", "claude", "--dry-run", "--tool=/t/tirvelctl"});
    // Both results are dereferenced in the loop below, so the test has to stop here if either
    // failed to parse.
    ASSERT_TRUE(spaced);
    ASSERT_TRUE(joined);
    for (const auto* parsed : {&*spaced, &*joined}) {
        EXPECT_EQ(parsed->command, Command::add);
        EXPECT_EQ(parsed->agents, std::vector<Agent>{Agent::claude});
        EXPECT_EQ(parsed->home, "/h=1");
        EXPECT_EQ(parsed->tool, "/t/tirvelctl");
        EXPECT_TRUE(parsed->dryRun);
    }
    // A value option takes the next argument whatever it looks like.
    EXPECT_EQ(tirvel::hooks::parse({"status", "all", "--home", "--dry-run"})->home, "--dry-run");
}

TEST(HooksCommand, UsageTexts) {
    EXPECT_TRUE(std::string(tirvel::hooks::usage).starts_with("Usage: tirvel-hooks <command> [options]\n\n"));
    // A command's usage is reached by --help after the command here and by help before it in the
    // next check. The texts are compared whole, so a change of wording or of column width must be
    // made here too.
    EXPECT_EQ(
        hooks({"add", "claude", "--help"}).out,
        "Usage: tirvel-hooks add <agent>... [--home <folder>] [--tool <path>] [--dry-run]\n"
        "\n"
        "Put the hooks into each agent's settings file, keeping its old content in a backup beside it.\n"
        "<agent> is claude, codex, cursor, or all for the three.\n"
        "\n"
        "Options:\n"
        "  --home <folder>      The home folder whose settings files are used (default: yours)\n"
        "  --tool <path>        The tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"
        "  --dry-run            Show what would change as a unified diff, and write nothing\n"
        "\n"
        "Example:\n"
        "  tirvel-hooks add all --dry-run\n");
    EXPECT_EQ(
        hooks({"help", "snippet"}).out,
        "Usage: tirvel-hooks snippet <agent> [--tool <path>]\n"
        "\n"
        "Print a settings file that holds only the hooks of one agent, to copy by hand; no file is read or\n"
        "written. <agent> is claude, codex or cursor.\n"
        "\n"
        "Options:\n"
        "  --tool <path>        The tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"
        "\n"
        "Example:\n"
        "  tirvel-hooks snippet claude --tool /usr/local/bin/tirvelctl\n");
    EXPECT_EQ(hooks({"version", "--help"}).out,
              "Usage: tirvel-hooks version\n"
              "\n"
              "Print the version of Tirvel this command came with; --version does the same.\n");
    // Every command's usage begins alike, is listed in the whole usage with the options it names,
    // and shows an example that parses.
    const std::string whole(tirvel::hooks::usage);
    // The list is written out by hand: a new command is not checked until it is added here.
    for (Command command : {Command::status, Command::add, Command::remove, Command::snippet, Command::doctor,
                            Command::help, Command::version}) {
        const std::string text = tirvel::hooks::commandUsage(command);
        ASSERT_TRUE(text.starts_with("Usage: tirvel-hooks ")) << text;
        // The opening "Usage: tirvel-hooks " is 20 characters long, so the name starts there. It
        // ends at a space, or at the line break for a command without arguments, such as version.
        const std::string name = text.substr(20, text.find_first_of(" \n", 20) - 20);
        EXPECT_NE(whole.find("\n  " + name + " "), std::string::npos) << name;
        // Without an options section the position stays at npos and the loop does not run.
        // Otherwise it skips the 10 characters of the heading and goes line by line while lines
        // are indented by two spaces, stopping at the blank line before the example.
        std::size_t at = text.find("\nOptions:\n");
        for (at = at == std::string::npos ? at : at + 10; at < text.size() && text.compare(at, 2, "  ") == 0;
             at = text.find('\n', at) + 1) {
            // The line is taken with its line break, so the description in the whole usage must
            // also end at the same place.
            const std::string line = text.substr(at, text.find('\n', at) + 1 - at);
            EXPECT_NE(whole.find(line), std::string::npos) << line;
        }
        // The searched text is 25 characters long, which is the offset used below to reach the
        // first word after the program's name. A command without an example, such as version,
        // skips this part.
        const std::size_t example = text.find("\nExample:\n  tirvel-hooks ");
        if (example != std::string::npos) {
            std::vector<std::string> words;
            // The example is split at white space only, with no shell quoting, so an example with
            // a quoted argument would reach the parser in pieces. "add all --dry-run" gives three
            // words; they are parsed but not run.
            std::istringstream line(text.substr(example + 25, text.find('\n', example + 25) - example - 25));
            for (std::string word; line >> word;) {
                words.push_back(word);
            }
            EXPECT_TRUE(tirvel::hooks::parse(words)) << name;
        }
    }
}

TEST(HooksCommand, AnotherUsersLinkIsNamed) {
    // Only the superuser may give a file to another user, so the test is skipped, not failed, for
    // anyone else.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs the superuser";
    }
    const tirvel::testing::TemporaryFolder home;
    const std::string tool = home / "tirvelctl";
    tirvel::testing::writeFile(tool, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home / ".claude").c_str(), 0755), 0);
    tirvel::testing::writeFile(home / "app.json", "{}");
    const std::string link = home / ".claude/settings.json";
    // A relative target is resolved from the folder that holds the link, so from .claude it leads
    // to app.json in the temporary home.
    ASSERT_EQ(::symlink("../app.json", link.c_str()), 0);
    // lchown changes the owner of the link itself. chown would follow it and change app.json,
    // leaving the link with its old owner and the refusal untested.
    ASSERT_EQ(::lchown(link.c_str(), 12345, 12345), 0);
    // remove gets no --tool because it does not accept one; with it, the run would end in a usage
    // error before the link was looked at.
    const std::vector<std::vector<std::string>> runs = {
        {"status", "claude", "--home", home.path(), "--tool", tool},
        {"add", "claude", "--home", home.path(), "--tool", tool},
        {"remove", "claude", "--home", home.path()},
    };
    for (const auto& arguments : runs) {
        const std::string& command = arguments.front();
        const Ran run = hooks(arguments);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err,
                  "tirvel-hooks: claude: cannot follow ~/.claude/settings.json: the link belongs to "
                  "another user\n")
            << command;
    }
    // add and remove ran without --dry-run, so the unchanged content shows that neither wrote
    // through the link.
    EXPECT_EQ(tirvel::testing::readFile(home / "app.json"), "{}");
}

TEST(LineDiff, UnifiedDiffs) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::string diff;
    };
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const Case cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        {"from nothing", "", "a\nb\n", "--- old\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"to nothing", "a\n", "", "--- old\n+++ new\n@@ -1 +0,0 @@\n-a\n"},
        {"one line changed in the middle", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         "--- old\n+++ new\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"changes six lines apart share a hunk", ten, "one\n2\n3\n4\n5\n6\n7\neight\n9\n10\n",
         "--- old\n+++ new\n@@ -1,10 +1,10 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+eight\n 9\n 10\n"},
        {"changes eight lines apart do not", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
         "--- old\n+++ new\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
        {"an insertion", "a\nc\n", "a\nb\nc\n", "--- old\n+++ new\n@@ -1,2 +1,3 @@\n a\n+b\n c\n"},
        {"the last line loses its line break", "a\nb\n", "a\nb",
         "--- old\n+++ new\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"the last line gains its line break", "a", "a\n",
         "--- old\n+++ new\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(unifiedDiff(test.before, test.after, "old", "new"), test.diff) << test.what;
    }
    // The context is the caller's.
    EXPECT_EQ(unifiedDiff(ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n", "old", "new", 1),
              "--- old\n+++ new\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -9,2 +9,2 @@\n 9\n-10\n+ten\n");
}

}  // namespace
