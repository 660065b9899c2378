/*
 * Runs the built tirvelctl as a child process and compares its exit status, standard output and
 * standard error, byte for byte, with what is expected. A Peer stands in for the application: it
 * listens on a socket in a temporary home folder, gives a canned answer and records the request
 * lines it received. A test starts the Peer before the tool, runs the tool through the fixture,
 * and then checks the result and often the recorded requests, which add up over the Peer's life.
 * The later tests copy the tool into a made-up application bundle, where Info.plist decides the
 * version it reports and the sockets it tries.
 */
#include "Support/Support.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace tirvel {
namespace {

namespace fs = std::filesystem;
using testing::Peer;
using testing::ProcessResult;
using testing::TemporaryFolder;

// The tool ends the usage with one line feed that the constant itself does not carry, hence the
// addition.
const std::string usageText = std::string(ControlCommandLine::usage) + "\n";
// Goes with exit status 3, while noAnswer goes with 1: nothing could be reached, as against
// something that was reached and gave no usable answer.
const std::string notRunning = "Tirvel isn't running, or is too old for tirvelctl.\n";
const std::string noAnswer = "Tirvel didn't answer.\n";

// The id is in lower case and the keys are out of alphabetical order on purpose for the --json
// case below, which expects the id in upper case and the keys sorted.
const std::string mail =
    R"({"active":true,"id":"0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5","name":"Mail","section":"Work","windows":3,"shortcut":"F1"})";
// Has a key the tool does not know and no shortcut; it must still be listed, with nothing after
// its window count.
const std::string notes =
    R"({"active":false,"id":"1C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5","name":"Notes","section":"Work","windows":1,"extra":[1]})";

// Uses EXPECT, so a wrong status does not hide the two streams and a table goes on to its next
// case. A failure is reported at these lines, not at the caller's, which is why the loops below
// add a SCOPED_TRACE.
void expectRun(const ProcessResult& result, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

class TirvelctlTest : public ::testing::Test {
protected:
    // Must stay declared before socket, which is built from it: members are initialised in the
    // order of their declaration.
    TemporaryFolder home;
    const std::string socket = home / "control.sock";

    // The full form, for another program, other variables or special standard input. Here extra is
    // the whole addition to the environment: TIRVEL_SOCKET is not set unless the caller passes it,
    // which the tests of the default sockets rely on.
    ProcessResult tirvelctl(const std::vector<std::string>& arguments,
                            std::map<std::string, std::string> extra,
                            const std::string& program = TIRVELCTL_PATH,
                            testing::ProcessOptions options = {}) {
        // Overwrites any environment the caller put in options; the other settings, such as input
        // and terminal, are kept.
        options.environment = testing::environment(home.path(), std::move(extra));
        return testing::run(program, arguments, options);
    }
    ProcessResult tirvelctl(const std::vector<std::string>& arguments) {
        return tirvelctl(arguments, {{"TIRVEL_SOCKET", socket}});
    }

    // Where the tool looks when neither TIRVEL_SOCKET nor XDG_DATA_HOME is set. For the flavour
    // "Tirvel Dev" that is .local/share/Tirvel Dev/control.sock under the temporary home.
    std::string defaultSocket(const std::string& flavour) const {
        return home / (".local/share/" + flavour + "/control.sock");
    }
    // Binding a Unix socket does not create the folders above it, so they are made first. The
    // caller must keep the returned Peer for as long as the application is to seem to be running.
    Peer listenAt(const std::string& path, Peer::Respond respond = Peer::answer("{\"ok\":true}\n")) {
        fs::create_directories(fs::path(path).parent_path());
        return Peer(path, std::move(respond));
    }
};

TEST_F(TirvelctlTest, ReportsEveryOutcomeOfTheExchange) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // Null means that nothing listens at all.
        Peer::Respond respond;
        int status;
        std::string out;
        std::string err;
    };
    // Only a complete line holding a boolean ok counts as an answer. With ok true, an error is a
    // warning: it goes to standard error and the status stays 0. In the list, names are padded to
    // the longest one plus two spaces: Notes has 5 letters, so Mail gets three spaces and Notes
    // two; the active workspace has the star, and 1 window is singular.
    const std::vector<Case> cases = {
        {"no application", {"list"}, nullptr, 3, "", notRunning},
        {"closed without an answer", {"list"}, Peer::closeWithoutAnswer(), 1, "", noAnswer},
        {"not JSON", {"current"}, Peer::answer("Tirvel 2.0\n"), 1, "", noAnswer},
        {"no ok", {"current"}, Peer::answer("{\"error\":\"x\"}\n"), 1, "", noAnswer},
        {"ok null", {"current"}, Peer::answer("{\"ok\":null}\n"), 1, "", noAnswer},
        {"a line without its line feed", {"current"}, Peer::answer("{\"ok\":true}"), 1, "", noAnswer},
        {"refused", {"switch", "Mail"}, Peer::answer("{\"ok\":false}\n"), 1, "", "Tirvel refused.\n"},
        {"refused with a reason",
         {"switch", "Mai"},
         Peer::answer("{\"ok\":false,\"error\":\"No workspace starts with Mai.\"}\n"),
         1,
         "",
         "No workspace starts with Mai.\n"},
        {"a warning",
         {"launch", "Mail"},
         Peer::answer("{\"ok\":true,\"error\":\"Mail is already open.\"}\n"),
         0,
         "",
         "Mail is already open.\n"},
        {"a warning with output",
         {"list"},
         Peer::answer("{\"error\":\"Paused.\",\"ok\":true,\"paused\":true,\"workspaces\":[" + mail + "," +
                      notes + "]}\n"),
         0,
         "* Mail   3 windows  F1\n  Notes  1 window\n",
         "Paused.\n"},
        {"an empty list", {"list"}, Peer::answer("{\"ok\":true,\"workspaces\":[]}\n"), 0, "", ""},
        {"no list", {"list"}, Peer::answer("{\"ok\":true}\n"), 0, "", ""},
        {"only the first line counts",
         {"current"},
         Peer::answer("{\"ok\":true,\"workspace\":" + notes + "}\nnot json\n"),
         0,
         "Notes\n",
         ""},
        {"current without a workspace", {"current"}, Peer::answer("{\"ok\":true}\n"), 0, "", ""},
        {"JSON is written again in its own form",
         {"current", "--json"},
         Peer::answer("{ \"workspace\": " + mail + ", \"ok\": true, \"unknown\": 1 }\n"),
         0,
         "{\"ok\":true,\"workspace\":{\"active\":true,\"id\":\"0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5\","
         "\"name\":\"Mail\",\"section\":\"Work\",\"shortcut\":\"F1\",\"windows\":3}}\n",
         ""},
        {"JSON for a command with no text",
         {"switch", "--json", "Mail"},
         Peer::answer("{\"ok\":true}\n"),
         0,
         "{\"ok\":true}\n",
         ""},
        {"JSON of a refusal is an error",
         {"stop", "--json", "Mail"},
         Peer::answer("{\"ok\":false}\n"),
         1,
         "",
         "Tirvel refused.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and gone at the end of the iteration, so that the same path can
        // serve the next case with a different answer.
        std::optional<Peer> peer;
        if (c.respond) {
            peer.emplace(socket, c.respond);
        }
        expectRun(tirvelctl(c.arguments), c.status, c.out, c.err);
    }
}

TEST_F(TirvelctlTest, SendsOneRequestLinePerCommand) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
        std::string out = "";
    };
    // The words of a workspace name are joined by single spaces into one string. In the written
    // JSON, the accented letter and the slash stay as they are and only the quotes are escaped.
    // The process in a notify request is the id of this test, which starts the tool, not that of
    // the tool. An empty --message is still sent, as an empty string.
    const std::vector<Case> cases = {
        {{"list"}, R"({"command":"list"})"},
        {{"list", "--json"}, R"({"command":"list"})", "{\"ok\":true}\n"},
        {{"current"}, R"({"command":"current"})"},
        {{"switch", "my", "big", "project"}, R"({"command":"switch","workspace":"my big project"})"},
        {{"switch", "-"}, R"({"command":"switch","workspace":"-"})"},
        {{"launch", "Caf\u00e9/\"Bar\""}, "{\"command\":\"launch\",\"workspace\":\"Caf\u00e9/\\\"Bar\\\"\"}"},
        {{"stop", "Mail"}, R"({"command":"stop","workspace":"Mail"})"},
        {{"notify", "--kind", "done", "--cwd", "/src/app", "--message", ""},
         R"({"agent":"agent","command":"notify","cwd":"/src/app","kind":"done","message":"","process":)" +
             std::to_string(getpid()) + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Peer peer(socket, Peer::answer("{\"ok\":true}\n"));
        expectRun(tirvelctl(c.arguments), 0, c.out, "");
        // Comparing the whole list also proves that the tool sent no second request.
        EXPECT_EQ(peer.requests(), std::vector<std::string>{c.line});
    }
}

TEST_F(TirvelctlTest, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // An ordinary usage error gives status 2 and the message, an empty line and the usage on
    // standard error; notify gives status 0 and a single line with its own prefix. Options are
    // checked before the command: frob is unknown too, but the error is about its option, and it
    // names --a although --x comes first.
    const std::vector<Case> cases = {
        {{}, 2, "", usageText},
        {{"help"}, 0, usageText, ""},
        {{"help", "--json"}, 0, usageText, ""},
        {{"--help"}, 0, usageText, ""},
        {{"--json"}, 2, "", "Unknown command: --json\n\n" + usageText},
        {{"help", "--all"}, 2, "", "Unknown option for help: --all\n\n" + usageText},
        {{"frob", "--x", "--a"}, 2, "", "Unknown option for frob: --a\n\n" + usageText},
        {{"list", "--cwd"}, 2, "", "--cwd needs a value.\n\n" + usageText},
        {{"stop"}, 2, "", "stop needs a workspace.\n\n" + usageText},
        {{"current", "Mail"}, 2, "", "current takes no workspace.\n\n" + usageText},
        {{"Lisst"}, 2, "", "Unknown command: Lisst\n\n" + usageText},
        {{"notify", "--agent"}, 0, "", "tirvelctl notify: --agent needs a value.\n"},
        {{"notify", "--verbose"}, 0, "", "tirvelctl notify: Unknown option for notify: --verbose\n"},
        {{"notify", "--kind", "Done"}, 0, "", "tirvelctl notify: --kind is needs-input or done, not Done.\n"},
    };
    // A usage error never reaches the application.
    Peer peer(socket, Peer::answer("{\"ok\":true}\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        expectRun(tirvelctl(c.arguments), c.status, c.out, c.err);
    }
    // One Peer serves the whole table, so this catches a request from any case but does not say
    // from which.
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(TirvelctlTest, HelpForEachCommandAndOptionsInEitherForm) {
    // Written out in full, so a change to the help of switch or notify has to be made here as
    // well. The cases for help and version compare with commandHelp instead, and so check only
    // that the right text is printed.
    const std::string switchHelp =
        "Usage: tirvelctl switch [--json] [--] <workspace>\n"
        "\n"
        "Switch to a workspace, by name, the start of it, or - for the previous. The words after\n"
        "the command are joined by single spaces; after --, words that begin with - are names too.\n"
        "\n"
        "Options:\n"
        "  --json     The whole answer as one JSON object\n"
        "  --help     This help\n"
        "\n"
        "Examples:\n"
        "  tirvelctl switch Mail\n"
        "  tirvelctl switch -- --scratch\n";
    const std::string notifyHelp =
        "Usage: tirvelctl notify [options]\n"
        "\n"
        "Mark the workspace of a folder as waiting for you. An agent's hook adds --agent: the\n"
        "agent's hook input is then read from standard input. Always exits with status 0, so\n"
        "that a hook never disturbs its agent.\n"
        "\n"
        "Options:\n"
        "  --agent <name>     claude, codex or cursor: reads the agent's hook input\n"
        "  --kind <kind>      needs-input (the default) or done\n"
        "  --cwd <folder>     The agent's folder (default: the current one)\n"
        "  --message <text>   Shown with the mark\n"
        "  --help             This help\n"
        "\n"
        "An option's value is the next word, or follows an = (--kind=done).\n"
        "\n"
        "Examples:\n"
        "  tirvelctl notify --kind done --message 'The build is done'\n"
        "  tirvelctl notify --agent claude\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // --help wins wherever it stands among the words, but not for an unknown command. An option is
    // named without its value in an error: --cwd=/tmp is reported as --cwd. It is unknown for list
    // here, whereas list --cwd with no value, in the test above, is told that it needs one: the
    // missing value is noticed first.
    const std::vector<Case> cases = {
        {{"switch", "--help"}, 0, switchHelp, ""},
        {{"switch", "Mail", "--help"}, 0, switchHelp, ""},
        {{"notify", "--help"}, 0, notifyHelp, ""},
        {{"notify", "--agent", "claude", "--help"}, 0, notifyHelp, ""},
        {{"help", "--help"}, 0, std::string(*ControlCommandLine::commandHelp("help")) + "\n", ""},
        {{"--version", "--help"}, 0, std::string(*ControlCommandLine::commandHelp("version")) + "\n", ""},
        {{"frob", "--help"}, 2, "", "Unknown command: frob\n\n" + usageText},
        {{"list", "--json=x"}, 2, "", "--json takes no value.\n\n" + usageText},
        {{"list", "--follow"}, 2, "", "Unknown option for list: --follow\n\n" + usageText},
        {{"list", "--cwd=/tmp"}, 2, "", "Unknown option for list: --cwd\n\n" + usageText},
        {{"switch", "--"}, 2, "", "switch needs a workspace.\n\n" + usageText},
        {{"notify", "--json=x"}, 0, "", "tirvelctl notify: --json takes no value.\n"},
        {{"notify", "--kind=Done"}, 0, "", "tirvelctl notify: --kind is needs-input or done, not Done.\n"},
    };
    // Help and usage errors never reach the application, and notify's help waits for no hook input
    // (standard input here is a pipe that holds some).
    Peer peer(socket, Peer::answer("{\"ok\":true}\n"));
    testing::ProcessOptions piped;
    // Valid hook input for a finished agent, so if notify went on to send a request instead of
    // printing its help, the Peer would record it.
    piped.input = R"({"hook_event_name":"Stop","cwd":"/src/app"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        expectRun(tirvelctl(c.arguments, {{"TIRVEL_SOCKET", socket}}, TIRVELCTL_PATH, piped), c.status, c.out,
                  c.err);
    }
    EXPECT_TRUE(peer.requests().empty());

    // In the stop case the --json before -- is an option and the one after it is a word, so the
    // name is "-h --json" and the answer is still printed as JSON. With =, nothing after the sign
    // is an empty value, not a missing one.
    const std::vector<std::pair<std::vector<std::string>, std::string>> sent = {
        {{"switch", "--", "--scratch"}, R"({"command":"switch","workspace":"--scratch"})"},
        {{"stop", "--json", "--", "-h", "--json"}, R"({"command":"stop","workspace":"-h --json"})"},
        {{"notify", "--kind=done", "--cwd=/src/app", "--message="},
         R"({"agent":"agent","command":"notify","cwd":"/src/app","kind":"done","message":"","process":)" +
             std::to_string(getpid()) + "}"},
    };
    for (const auto& [arguments, line] : sent) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // The Peer above still exists, but this one now listens at the same path and is the one
        // expected to receive the request.
        Peer answering(socket, Peer::answer("{\"ok\":true}\n"));
        expectRun(tirvelctl(arguments), 0, arguments.front() == "stop" ? "{\"ok\":true}\n" : "", "");
        EXPECT_EQ(answering.requests(), std::vector<std::string>{line});
    }
}

TEST_F(TirvelctlTest, NotifyAlwaysSucceedsQuietly) {
    const std::vector<std::string> done = {"notify", "--kind", "done"};
    // Nothing listens yet: even a missing application is neither an error nor a message for
    // notify.
    expectRun(tirvelctl(done), 0, "", "");
    for (Peer::Respond respond :
         {Peer::closeWithoutAnswer(), Peer::answer("garbage\n"),
          Peer::answer("{\"ok\":false,\"error\":\"No workspace for this folder.\"}\n"),
          Peer::answer("{\"ok\":true,\"error\":\"warning\"}\n")}) {
        Peer peer(socket, respond);
        expectRun(tirvelctl(done), 0, "", "");
        // Shows that the silence does not come from skipping the exchange: the request was sent
        // and its answer, good or bad, ignored.
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

TEST_F(TirvelctlTest, ReadsHookInputFromAPipeButNotFromATerminal) {
    const std::vector<std::string> claude = {"notify", "--agent", "claude"};
    Peer peer(socket, Peer::answer("{\"ok\":true}\n"));

    testing::ProcessOptions piped;
    // The request is built from this: Stop becomes the kind done, cwd is passed on, and session_id
    // becomes session.
    piped.input = R"({"hook_event_name":"Stop","cwd":"/src/app","session_id":"abc"})";
    expectRun(tirvelctl(claude, {{"TIRVEL_SOCKET", socket}}, TIRVELCTL_PATH, piped), 0, "", "");
    EXPECT_EQ(peer.requests(),
              std::vector<std::string>{R"({"agent":"claude","command":"notify","cwd":"/src/app",)"
                                       R"("kind":"done","process":)" +
                                       std::to_string(getpid()) + R"(,"session":"abc"})"});

    testing::ProcessOptions terminal;
    terminal.terminal = true;
    expectRun(tirvelctl(claude, {{"TIRVEL_SOCKET", socket}}, TIRVELCTL_PATH, terminal), 0, "", "");
    // Requests add up, so the count is still the one from the pipe: with a terminal as standard
    // input the tool neither waits for typing nor sends anything, and exits with 0.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(TirvelctlTest, SubscribeCopiesEveryLineUntilTheApplicationQuits) {
    // Not valid UTF-8: the bytes ff and fe never occur in it, and c3 must be followed by a
    // continuation byte, not a parenthesis. The line has to come through unchanged, so it cannot
    // be decoded on the way.
    const std::string invalid = "\xff\xfe{\"event\":\xc3(}";
    // Far longer than one read is likely to return, so the tool has to gather a line from many
    // pieces.
    const std::string longLine(300000, 'x');
    // Also holds an empty line, a carriage return and odd spacing inside JSON, which all have to
    // survive, unlike the answer of current --json, which is written anew.
    const std::string stream = "{\"event\":\"workspace\"}\n" + invalid + "\n\n" + longLine + "\r\n" +
                               "{ \"event\" : \"paused\" }\n" + "partial without line feed";
    Peer peer(socket, Peer::answer(stream));
    // Expects everything up to and including the last line feed. The unfinished line after it is
    // dropped, so a reader never gets half an event.
    expectRun(tirvelctl({"subscribe"}), 3, stream.substr(0, stream.rfind('\n') + 1), "Tirvel quit.\n");
    EXPECT_EQ(peer.requests(), std::vector<std::string>{R"({"command":"subscribe"})"});

    // For a subscription, a connection closed before any line is the application quitting, with
    // status 3, not a missing answer with status 1 as for list.
    Peer silent(socket, Peer::closeWithoutAnswer());
    expectRun(tirvelctl({"subscribe", "--json"}), 3, "", "Tirvel quit.\n");
}

// Output sent to a full disk is a failure a script must see, and a person must be told of; a hook
// stays quiet whatever fails.
TEST_F(TirvelctlTest, OutputThatCannotBeWrittenIsSaid) {
    auto intoFullDisk = [&](std::vector<std::string> arguments) {
        // After -c and the script, sh takes the next word as $0 and the rest as $@: for list, $0
        // is the tool and $@ is list. The exec replaces the shell, so the status that comes back
        // is the tool's own. Every write to /dev/full fails with "no space left on device".
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", TIRVELCTL_PATH});
        return tirvelctl(arguments, {{"TIRVEL_SOCKET", socket}}, "/bin/sh");
    };
    const std::string full = "tirvelctl: cannot write the output: No space left on device\n";
    // A single answer that gives both list and current something to print and that subscribe can
    // copy as a line; without output there would be no write to fail.
    Peer peer(socket,
              Peer::answer("{\"ok\":true,\"workspaces\":[" + mail + "],\"workspace\":" + mail + "}\n"));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"list"}, 1, full},    {{"current", "--json"}, 1, full}, {{"help"}, 1, full},
        {{"version"}, 1, full}, {{"subscribe"}, 1, full},         {{"notify", "--kind", "done"}, 0, ""},
    };
    for (const Case& test : cases) {
        // Standard output is expected empty because the shell sent it to /dev/full, away from the
        // pipe that run reads.
        expectRun(intoFullDisk(test.arguments), test.status, "", test.err);
    }
}

// subscribe --follow with its standard error on a terminal tells the person there that it waits,
// once; its standard output stays the reader's, and a log file as standard error gets nothing.
TEST_F(TirvelctlTest, FollowingTellsATerminalThatItWaits) {
    const testing::ChildCommand command({TIRVELCTL_PATH, "subscribe", "--follow"},
                                        testing::environment(home.path(), {{"TIRVEL_SOCKET", socket}}));

    // Reads what `fd` gives for `seconds`, or until a line is complete when `line`.
    auto drain = [](int fd, double seconds, bool line = false) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd polled{fd, POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&polled, 1, 50) > 0) {
                char bytes[512];
                const ssize_t read = ::read(fd, bytes, sizeof bytes);
                // Covers the end of a pipe as well as a terminal, where read may fail with an
                // error once the other side is closed.
                if (read <= 0) {
                    break;
                }
                got.append(bytes, static_cast<std::size_t>(read));
                if (line && got.ends_with('\n')) {
                    break;
                }
            }
        }
        return got;
    };
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        int error[2] = {-1, -1};
        if (terminal) {
            // In both forms error[0] is the end the test reads and error[1] becomes the child's
            // standard error, so the rest of the loop need not tell them apart.
            ASSERT_EQ(testing::openTerminal(error[0], error[1]), 0);
        } else {
            ASSERT_EQ(::pipe(error), 0);
        }
        int out[2] = {-1, -1};
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, error[1], 2);
        // The child must not keep the reading ends: as long as it held one itself, its own output
        // would never look abandoned.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, error[0]);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, TIRVELCTL_PATH, &actions, nullptr, command.argv(), command.envp()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(error[1]);
        // Not running at the start, then three tries in the first second: one notice.
        const std::string told = drain(error[0], 1);
        {
            // Lives only in this block, so that afterwards the tool finds nobody to connect to and
            // has to wait again.
            Peer peer(socket, Peer::answer("{\"event\":\"workspace\"}\n"));
            // Returns as soon as the line is complete; the five seconds are only the limit for the
            // waiting tool to notice the new socket.
            EXPECT_EQ(drain(out[0], 5, true), "{\"event\":\"workspace\"}\n");
        }
        const std::string afterQuit = drain(error[0], 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(out[0]);
        ::close(error[0]);
        if (terminal) {
            // The terminal turns each line feed written to it into a carriage return and a line
            // feed. The wording depends on whether there was a connection before: the first notice
            // says that Tirvel isn't running, the second that it quit.
            EXPECT_EQ(told, "Tirvel isn't running; waiting for it to start.\r\n");
            EXPECT_EQ(afterQuit, "Tirvel quit; waiting for it to come back.\r\n");
        } else {
            EXPECT_EQ(told, "");
            EXPECT_EQ(afterQuit, "");
        }
    }
}

TEST_F(TirvelctlTest, AnExplicitSocketIsTheOnlyCandidate) {
    // Listens where the tool would look by default, so a wrong fallback would succeed and be
    // recorded rather than fail in the same way.
    Peer fallback = listenAt(defaultSocket("Tirvel"));
    expectRun(tirvelctl({"list"}, {{"TIRVEL_SOCKET", home / "missing.sock"}}), 3, "", notRunning);
    // 121 bytes, more than the address of a Unix socket can hold (108 on Linux). This has to end
    // like a socket that is missing, not in a connection to a shortened path.
    expectRun(tirvelctl({"list"}, {{"TIRVEL_SOCKET", "/" + std::string(120, 's')}}), 3, "", notRunning);
    EXPECT_TRUE(fallback.requests().empty());

    // An empty value counts as unset.
    expectRun(tirvelctl({"list"}, {{"TIRVEL_SOCKET", ""}}), 0, "", "");
    EXPECT_EQ(fallback.requests().size(), 1u);
}

TEST_F(TirvelctlTest, TriesTheReleaseSocketThenTheDevelopmentOne) {
    {
        Peer development = listenAt(defaultSocket("Tirvel Dev"));
        expectRun(tirvelctl({"list"}, {}), 0, "", "");
        EXPECT_EQ(development.requests().size(), 1u);

        // Now both listen. The release socket is tried first, so the count of the development one
        // stays at 1.
        Peer release = listenAt(defaultSocket("Tirvel"));
        expectRun(tirvelctl({"current"}, {}), 0, "", "");
        EXPECT_EQ(release.requests().size(), 1u);
        EXPECT_EQ(development.requests().size(), 1u);
    }
    // XDG_DATA_HOME, when absolute, holds the application's folders instead of the home folder.
    const std::string data = home / "data";
    Peer development = listenAt(data + "/Tirvel Dev/control.sock");
    expectRun(tirvelctl({"list"}, {{"XDG_DATA_HOME", data}}), 0, "", "");
    EXPECT_EQ(development.requests().size(), 1u);
    // The peers in the home folder ended with the block above, and without XDG_DATA_HOME the one
    // that still listens under data is not found.
    expectRun(tirvelctl({"list"}, {}), 3, "", notRunning);
}

// A copy of the built tool laid out inside an application bundle.
class BundledTirvelctlTest : public TirvelctlTest {
protected:
    const std::string contents = home / "Tirvel.app/Contents";

    // A real copy, not a link, because the tool finds its bundle from the place of its own file.
    // Returns the path to run.
    std::string install(const std::string& folder) {
        fs::create_directories(folder);
        const std::string tool = folder + "/tirvelctl";
        fs::copy_file(TIRVELCTL_PATH, tool, fs::copy_options::overwrite_existing);
        return tool;
    }
    // Replaces the whole property list, so entries of an earlier call are gone. They are put
    // straight inside the dict and must be complete key and value elements.
    void writeInfo(const std::string& entries) {
        testing::writeFile(contents + "/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n" +
                               entries + "</dict>\n</plist>\n");
    }
};

TEST_F(BundledTirvelctlTest, VersionComesFromTheEnclosingBundle) {
    // The tool in the build folder has no bundle around it and falls back to this text.
    expectRun(tirvelctl({"version"}), 0, "development build\n", "");

    const std::string macOS = install(contents + "/MacOS");
    const std::string resources = install(contents + "/Resources");
    // Lies beside Info.plist instead of one folder below it, as MacOS and Resources do, and so
    // must not count as part of the bundle.
    const std::string tooHigh = install(contents);
    fs::create_directories(home / "bin");
    // No bundle encloses bin, so the version can be found through this link only if it is followed
    // to the real file.
    fs::create_symlink(macOS, home / "bin/tirvelctl");

    writeInfo("<key>CFBundleShortVersionString</key><string>2.4.1</string>\n");
    for (const std::string& tool : {macOS, resources, home / "bin/tirvelctl"}) {
        SCOPED_TRACE(tool);
        expectRun(tirvelctl({"version"}, {}, tool), 0, "2.4.1\n", "");
        expectRun(tirvelctl({"-v", "--json"}, {}, tool), 0, "2.4.1\n", "");
    }
    expectRun(tirvelctl({"version"}, {}, tooHigh), 0, "development build\n", "");

    struct Case {
        const char* what;
        std::string entries;
        std::string out;
    };
    // A string is taken as it is, even an empty one, which leaves just the line feed. A missing
    // key or a value of another type counts as no version.
    const std::vector<Case> cases = {
        {"an empty version", "<key>CFBundleShortVersionString</key><string></string>\n", "\n"},
        {"no version key", "<key>CFBundleIdentifier</key><string>app.tirvel</string>\n",
         "development build\n"},
        {"a number", "<key>CFBundleShortVersionString</key><integer>2</integer>\n", "development build\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeInfo(c.entries);
        expectRun(tirvelctl({"version"}, {}, macOS), 0, c.out, "");
    }
    // A file that cannot be parsed is no error either: the status stays 0.
    testing::writeFile(contents + "/Info.plist", "not a property list");
    expectRun(tirvelctl({"version"}, {}, macOS), 0, "development build\n", "");
}

TEST_F(BundledTirvelctlTest, TheBundleIdentifierChoosesTheSocket) {
    const std::string tool = install(contents + "/MacOS");
    // Both sockets listen throughout, so which one gets the request depends on the identifier and
    // not on which is there.
    Peer release = listenAt(defaultSocket("Tirvel"));
    Peer development = listenAt(defaultSocket("Tirvel Dev"));

    writeInfo("<key>CFBundleIdentifier</key><string>app.tirvel.dev</string>\n");
    expectRun(tirvelctl({"list"}, {}, tool), 0, "", "");
    EXPECT_EQ(development.requests().size(), 1u);
    EXPECT_TRUE(release.requests().empty());

    // The environment overrides the bundle.
    Peer explicitPeer(socket, Peer::answer("{\"ok\":true}\n"));
    expectRun(tirvelctl({"list"}, {{"TIRVEL_SOCKET", socket}}, tool), 0, "", "");
    EXPECT_EQ(explicitPeer.requests().size(), 1u);

    writeInfo("<key>CFBundleIdentifier</key><string>app.tirvel</string>\n");
    expectRun(tirvelctl({"list"}, {}, tool), 0, "", "");
    // Still the first request here: the run before went to the explicit socket although the bundle
    // had one of its own.
    EXPECT_EQ(release.requests().size(), 1u);
    EXPECT_EQ(development.requests().size(), 1u);
}

TEST_F(BundledTirvelctlTest, AReleaseBundleNeverFallsBackToTheDevelopmentSocket) {
    const std::string tool = install(contents + "/MacOS");
    // The only listener. A tool outside a bundle would go on to this socket after the release one,
    // as an earlier test shows; with the release identifier it has to stop with status 3.
    Peer development = listenAt(defaultSocket("Tirvel Dev"));
    writeInfo("<key>CFBundleIdentifier</key><string>app.tirvel</string>\n");
    expectRun(tirvelctl({"list"}, {}, tool), 3, "", notRunning);
    EXPECT_TRUE(development.requests().empty());
}

}  // namespace
}  // namespace tirvel
