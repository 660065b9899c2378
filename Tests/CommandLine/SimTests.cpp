/*
 * Runs the simulator as a real process and checks it from outside: through tirvelctl, through raw
 * socket clients and through a terminal that the test controls. Simulator spawns it with its log
 * and standard error in files of the test's folder, and ready() or printed() has to see it
 * listening before a client connects. Client exchanges single lines over the socket, so a test can
 * send broken, partial or queued requests. Several tests compare the whole console or log text at
 * the end, so a request added to one of them also changes what it must expect there.
 */
#include "Simulator.hpp"
#include "Support/Support.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

extern char** environ;

namespace tirvel {
namespace {

using testing::ProcessResult;
using testing::TemporaryFolder;
using Line = AgentPermission::Line;

// ---------------------------------------------------------------------------------------------
// The built executable against tirvelctl and raw clients.

std::string sampleList =
    "* Mail         3 windows  \u2303\u23251\n"
    "  Tirvel       5 windows  \u2303\u23252\n"
    "  Tirvel Docs  2 windows\n"
    "  Research     1 window  \u2303\u23253\n"
    "  Notes        1 window\n"
    "  Music        0 windows\n";
// Answers are compared as exact text, so the order of the keys counts; in the answers expected
// here they stand alphabetically, "error" before "ok".
const std::string unreadable = "{\"error\":\"Unreadable request.\",\"ok\":false}";

// lstat looks at the path itself, so a symbolic link to a socket does not count, and a path that
// does not exist gives false.
bool isSocket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A running tirvel-sim with its output in files of the test's folder; killed and reaped at the end.
class Simulator {
public:
    // With `own` the path is passed as --socket; with `applications` no --socket is passed, and
    // `socket` holds the default path below HOME where the simulator is expected to listen.
    enum class Socket { own, applications };

    Simulator(const TemporaryFolder& home, std::vector<std::string> options, std::string name = "sim",
              Socket where = Socket::own)
        : socket(where == Socket::own ? home / (name + ".sock") : home / ".local/share/Tirvel/control.sock"),
          log(home / (name + ".log")),
          err(home / (name + ".err")) {
        std::vector<std::string> arguments{TIRVEL_SIM_PATH, "--log", log};
        if (where == Socket::own) {
            arguments.insert(arguments.end(), {"--socket", socket});
        }
        // The caller's options come last, so a --socket among them overrides the one above. The
        // `socket` member keeps the first path in that case, and ready() would poll a place where
        // nothing listens; wait with printed() instead.
        arguments.insert(arguments.end(), options.begin(), options.end());
        const testing::ChildCommand command(std::move(arguments), testing::environment(home.path()));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string out = home / (name + ".out");
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Truncating matters when a second simulator takes the same name: its console starts
        // empty, and printed() cannot find a line that the one before it wrote.
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int failed = posix_spawn(&pid, TIRVEL_SIM_PATH, &actions, nullptr, command.argv(), command.envp());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            ADD_FAILURE() << "cannot start tirvel-sim";
            pid = -1;
        }
    }
    ~Simulator() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Polls for a listening socket rather than sleeping a fixed time; false when the simulator exited.
    bool ready() {
        for (int attempt = 0; attempt < 1000 && pid > 0; ++attempt) {
            if (testing::accepting(socket)) {
                return true;
            }
            // WNOHANG gives 0 while the process lives and its id once it has ended. That call has
            // then also reaped it, so `pid` is cleared to keep the destructor from signalling or
            // waiting for an id that is no longer its child.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The failure is recorded here together with the console text, so the ASSERT_TRUE around a
        // call only has to end the test.
        ADD_FAILURE() << "tirvel-sim did not listen: " << testing::readFile(err);
        return false;
    }
    // Sends the signal and reaps the process; its exit status, or 128 + the signal that ended it.
    int stop(int signal) {
        ::kill(pid, signal);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // waitpid gives 0 only for a child that has not ended, so a simulator that crashed counts as
    // not running even before anyone has reaped it.
    bool running() { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0; }
    std::string console() const { return testing::readFile(err); }
    // Polls the console until `text` appears, for at most ten seconds.
    bool printed(std::string_view text) const {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (console().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // It is -1 when there is nothing to signal or reap: after a failed start, after stop(), and
    // after ready() found that the process had exited. The destructor relies on this.
    pid_t pid = -1;
    int status = 0;
    const std::string socket;
    const std::string log;
    const std::string err;
};

// A raw connection to the simulator.
class Client {
public:
    explicit Client(const std::string& socket) {
        auto connected = UnixSocket::connect(socket, 10);
        EXPECT_TRUE(connected.ok()) << socket;
        // A failed connection has already marked the test as failed at this point. The reader is
        // still made, with -1, because line() uses it without checking that it exists.
        fd = connected.ok() ? connected.value() : -1;
        reader.emplace(fd);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the bytes exactly as given, so a request without its own line feed stays unfinished on
    // the other side. ask() adds the line feed and then waits for one line.
    bool send(std::string_view bytes) const { return UnixSocket::write(bytes, fd); }
    std::optional<std::string> line() { return reader->next(); }
    std::optional<std::string> ask(std::string_view requestLine) {
        send(std::string(requestLine) + "\n");
        return line();
    }
    // Whether an answer is already waiting, without waiting for one.
    bool hasData() const {
        // poll reports a closed connection as well as data, so false means both that no answer is
        // waiting in the socket and that the simulator still holds the connection open.
        pollfd polled{fd, POLLIN, 0};
        return ::poll(&polled, 1, 0) > 0;
    }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            // Lets the destructor run after an explicit close() without closing a descriptor
            // number that may have been given out again.
            fd = -1;
        }
    }

    int fd = -1;
    std::optional<LineReader> reader;
};

// Its checks do not end the test: a line that is absent or cannot be decoded is recorded as a
// failure and comes back as a default ControlEvent. Callers therefore assert that `workspace` is
// set before they look into it.
ControlEvent event(const std::optional<std::string>& line) {
    EXPECT_TRUE(line);
    auto decoded = ControlCoding::decode<ControlEvent>(line.value_or(""));
    EXPECT_TRUE(decoded.ok()) << line.value_or("(no line)");
    return decoded.ok() ? decoded.value() : ControlEvent();
}

void expectRun(const ProcessResult& result, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

class SimTest : public ::testing::Test {
protected:
    TemporaryFolder home;

    // TIRVEL_SOCKET leads tirvelctl to this one simulator, so a test that runs several of them can
    // address each in turn.
    ProcessResult tirvelctl(const Simulator& simulator, const std::vector<std::string>& arguments,
                            std::optional<std::string> input = std::nullopt) {
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path(), {{"TIRVEL_SOCKET", simulator.socket}});
        options.input = std::move(input);
        return testing::run(TIRVELCTL_PATH, arguments, options);
    }
    // The folder lies below the test's HOME, so "tirvel" names the same place as the sample
    // project ~/src/tirvel. That is how a --cwd finds its workspace, and why the console can print
    // the short form.
    std::string project(const std::string& name) const { return home / ("src/" + name); }
};

TEST_F(SimTest, ServesTheSampleWorkspaces) {
    Simulator simulator(home, {});
    ASSERT_TRUE(simulator.ready());
    expectRun(tirvelctl(simulator, {"list"}), 0, sampleList, "");
    expectRun(tirvelctl(simulator, {"current"}), 0, "Mail\n", "");
    auto json = tirvelctl(simulator, {"list", "--json"});
    EXPECT_EQ(json.status, 0);
    // tirvelctl ends its JSON with a line feed, which is cut off before decoding.
    auto response = ControlCoding::decode<ControlResponse>(json.out.substr(0, json.out.size() - 1));
    ASSERT_TRUE(response.ok()) << json.out;
    ASSERT_TRUE(response->workspaces);
    ASSERT_EQ(response->workspaces->size(), 6u);
    EXPECT_EQ(response->workspaces->at(1).project, "~/src/tirvel");
    EXPECT_EQ(response->workspaces->at(1).id.text(), "0B8E4D21-7C3A-4F96-9D15-2A6B8C4E0F13");
    // Both list runs log the same line, since --json only changes what tirvelctl prints. The
    // connections that ready() makes send no request and leave no trace here.
    EXPECT_EQ(testing::readFile(simulator.log),
              "{\"command\":\"list\"}\n{\"command\":\"current\"}\n{\"command\":\"list\"}\n");
}

TEST_F(SimTest, SwitchesLaunchesAndStops) {
    Simulator simulator(home, {});
    ASSERT_TRUE(simulator.ready());
    // The steps build on each other, each starting from the state the one before left. The first
    // `switch -` fails because nothing has been switched yet; the later one goes back from Tirvel
    // Docs to Tirvel.
    struct Step {
        std::vector<std::string> arguments;
        int status;
        std::string err;
        std::string currentAfter;
    };
    // A full name wins over a longer one that begins with it, so "Tirvel" is not ambiguous
    // although Tirvel Docs exists. "No" begins Notes alone and is enough, while "Ti" fits two and
    // is refused. Separate words are joined into one name, as in "Tirvel Docs". Launching or
    // stopping does not change the current workspace.
    const Step steps[] = {
        {{"switch", "-"}, 1, "There is no previous workspace.\n", "Mail"},
        {{"switch", "Tirvel"}, 0, "", "Tirvel"},
        {{"switch", "Tirvel", "Docs"}, 0, "", "Tirvel Docs"},
        {{"switch", "-"}, 0, "", "Tirvel"},
        {{"switch", "No"}, 0, "", "Notes"},
        {{"switch", "Ti"}, 1, "Ti matches several workspaces: Tirvel, Tirvel Docs.\n", "Notes"},
        {{"switch", "Nope"}, 1, "No workspace named Nope.\n", "Notes"},
        {{"launch", "Research"}, 0, "", "Notes"},
        {{"stop", "Mus"}, 0, "", "Notes"},
        {{"launch", "Nope"}, 1, "No workspace named Nope.\n", "Notes"},
        {{"stop", "M"}, 1, "M matches several workspaces: Mail, Music.\n", "Notes"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.arguments.back());
        expectRun(tirvelctl(simulator, step.arguments), step.status, "", step.err);
        expectRun(tirvelctl(simulator, {"current"}), 0, step.currentAfter + "\n", "");
    }
    auto json = tirvelctl(simulator, {"switch", "Mail", "--json"});
    EXPECT_EQ(json.out,
              "{\"ok\":true,\"workspace\":{\"active\":true,\"id\":\"6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B\","
              "\"name\":\"Mail\",\"section\":\"Personal\",\"shortcut\":\"\u2303\u23251\",\"windows\":3}}\n");
    // Only changes that took effect appear: the refused steps and the `current` queries between
    // them print nothing on the console. `switch -` is reported under the name it led to.
    EXPECT_EQ(simulator.console(),
              "Listening on " + simulator.socket +
                  "\n"
                  "Switched to Tirvel\nSwitched to Tirvel Docs\nSwitched to Tirvel\nSwitched to Notes\n"
                  "Launched Research\nStopped Music\nSwitched to Mail\n");
}

TEST_F(SimTest, SubscribersHearOfEveryChangeWhileOthersAreServed) {
    Simulator simulator(home, {});
    ASSERT_TRUE(simulator.ready());
    Client subscriber(simulator.socket);
    // The subscription is answered with an event that carries the active workspace, not with an
    // "ok" line, so a subscriber knows the state before the first change.
    auto first = event(subscriber.ask(R"({"command":"subscribe"})"));
    EXPECT_EQ(first.event, ControlEvent::Kind::workspace);
    ASSERT_TRUE(first.workspace);
    EXPECT_EQ(first.workspace->name, "Mail");

    // A subscriber that never reads, and a client stuck halfway through a line, hold up nobody.
    Client deaf(simulator.socket);
    deaf.send("{\"command\":\"subscribe\"}\n");
    Client halfway(simulator.socket);
    halfway.send("{\"command\":\"cur");

    expectRun(tirvelctl(simulator, {"switch", "Notes"}), 0, "", "");
    auto switched = event(subscriber.line());
    EXPECT_EQ(switched.event, ControlEvent::Kind::workspace);
    ASSERT_TRUE(switched.workspace);
    EXPECT_EQ(switched.workspace->name, "Notes");
    EXPECT_TRUE(switched.workspace->active);

    // Notes is the active workspace now, yet the mark goes to Tirvel, because --cwd is that
    // workspace's project folder.
    expectRun(tirvelctl(simulator,
                        {"notify", "--kind", "done", "--cwd", project("tirvel"), "--message", "Tests pass"}),
              0, "", "");
    auto marked = event(subscriber.line());
    EXPECT_EQ(marked.event, ControlEvent::Kind::attention);
    ASSERT_TRUE(marked.workspace && marked.workspace->attention);
    EXPECT_EQ(marked.workspace->name, "Tirvel");
    // No --agent was given, so the name falls back to "agent", which the console writes as
    // "Agent".
    EXPECT_EQ(marked.workspace->attention->agent, "agent");
    EXPECT_EQ(marked.workspace->attention->kind, AttentionKind::done);
    EXPECT_EQ(marked.workspace->attention->message, "Tests pass");
    EXPECT_EQ(marked.workspace->attention->folder, project("tirvel"));

    // The mark shows in the list; plain text output leaves it out.
    auto listed = tirvelctl(simulator, {"list", "--json"});
    auto response = ControlCoding::decode<ControlResponse>(listed.out.substr(0, listed.out.size() - 1));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->workspaces->at(1).attention, marked.workspace->attention);

    // Joined with the part sent earlier this reads {"command":"current"}. The answer shows the
    // state at the time the line was completed: Notes, although Mail was active when its first
    // half was sent.
    halfway.send("rent\"}\n");
    auto current = ControlCoding::decode<ControlResponse>(halfway.line().value_or(""));
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current->workspace->name, "Notes");

    // A subscriber's own switch is not echoed back to it.
    EXPECT_TRUE(subscriber.ask(R"({"command":"switch","workspace":"Mail"})")
                    .value_or("")
                    .starts_with("{\"ok\":true"));
    Client late(simulator.socket);
    // This answer already names Mail, so the switch has been dealt with, and an echo to
    // `subscriber` would have had its chance to arrive before hasData() looks.
    EXPECT_EQ(event(late.ask(R"({"command":"subscribe"})")).workspace->name, "Mail");
    EXPECT_FALSE(subscriber.hasData());
    EXPECT_EQ(simulator.console(),
              "Listening on " + simulator.socket +
                  "\nSwitched to Notes\nAgent is done in Tirvel (~/src/tirvel): Tests pass\n"
                  "Switched to Mail\n");
}

TEST_F(SimTest, AnswersEveryUnreadableLineAndSurvivesBadClients) {
    Simulator simulator(home, {});
    ASSERT_TRUE(simulator.ready());
    Client client(simulator.socket);
    // None of these may cost the client its connection, since the loop sends them all over the
    // same one. The binary line needs its length spelled out because it starts with a NUL byte: 3
    // control bytes, 7 letters and the 4 bytes of the escape sequence make 14.
    const std::string lines[] = {
        "not json",
        "{}",
        "[\"list\"]",
        R"({"command":"fly"})",
        R"({"command":"switch","workspace":7})",
        "{\"command\":\"switch\",\"workspace\":\"\xff\xfe\"}",
        std::string("\x00\x01\x02garbage\x1b[0m", 14),
        "",
    };
    for (const auto& line : lines) {
        EXPECT_EQ(client.ask(line), unreadable) << line;
    }
    // Several requests on one connection are answered in turn, CR LF included.
    EXPECT_EQ(client.ask("{\"command\":\"current\"}\r").value_or("").substr(0, 10), "{\"ok\":true");

    // 50 MiB is below the 64 MiB limit, so this line is read to its end and refused only for its
    // content, and the connection stays usable.
    std::string huge(50u << 20, 'x');
    huge += '\n';
    EXPECT_TRUE(client.send(huge));
    EXPECT_EQ(client.line(), unreadable);

    {
        // Past 64 MiB without a line feed the request can only be a mistake: refused, then closed.
        Client endless(simulator.socket);
        // One byte past the limit, 67108865 in all, and no line feed. The refusal must come
        // without waiting for the end of the line, and the reader then finds the connection
        // closed.
        endless.send(std::string((64u << 20) + 1, '{'));
        EXPECT_EQ(endless.line(), "{\"error\":\"Request too long.\",\"ok\":false}");
        EXPECT_EQ(endless.line(), std::nullopt);
    }
    {
        Client quitter(simulator.socket);
        quitter.send("{\"command\":\"li");  // and goes away mid-line
    }
    {
        Client hasty(simulator.socket);
        hasty.send("{\"command\":\"list\"}\n");  // and goes away before the answer
    }
    Client subscriber(simulator.socket);
    subscriber.ask(R"({"command":"subscribe"})");
    subscriber.close();  // a dead subscriber: the next switch writes to a closed connection

    expectRun(tirvelctl(simulator, {"switch", "Notes"}), 0, "", "");
    // One character replaces another in both places, so the position found in the original list
    // still fits: Mail loses its star, and the first blank before Notes becomes one.
    expectRun(tirvelctl(simulator, {"list"}), 0,
              std::string(sampleList).replace(0, 1, " ").replace(sampleList.find("  Notes"), 1, "*"), "");
    EXPECT_TRUE(simulator.running());

    // The log keeps complete lines byte for byte, including the unreadable ones, the empty one and
    // the CR. The endless request and the half line of `quitter` never got their line feed, so
    // neither belongs in it.
    std::string log = testing::readFile(simulator.log);
    std::string expected;
    for (const auto& line : lines) {
        expected += line + "\n";
    }
    expected += "{\"command\":\"current\"}\r\n" + huge +
                "{\"command\":\"list\"}\n{\"command\":\"subscribe\"}\n"
                "{\"command\":\"switch\",\"workspace\":\"Notes\"}\n{\"command\":\"list\"}\n";
    EXPECT_EQ(log.size(), expected.size());
    EXPECT_TRUE(log == expected);  // not printed: it holds 50 MB
}

TEST_F(SimTest, StopsCleanlyOnInterruptAndTerminate) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The signal number goes into the name, so each round has its own socket, log and console
        // file.
        Simulator simulator(home, {}, "stop" + std::to_string(signal));
        ASSERT_TRUE(simulator.ready());
        Client subscriber(simulator.socket);
        subscriber.ask(R"({"command":"subscribe"})");
        // Status 0 instead of 128 plus the signal shows that the simulator handles the signal and
        // exits by itself, which is what gives it the chance to remove its socket and print the
        // last line.
        EXPECT_EQ(simulator.stop(signal), 0);
        EXPECT_FALSE(isSocket(simulator.socket));
        EXPECT_EQ(simulator.console(), "Listening on " + simulator.socket + "\nStopped.\n");
        // An open subscription does not hold up the exit: its connection is closed without a last
        // event.
        EXPECT_EQ(subscriber.line(), std::nullopt);
    }
}

TEST_F(SimTest, ReportsBadCommandLinesAndFiles) {
    auto run = [&](std::vector<std::string> arguments) {
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path());
        return testing::run(TIRVEL_SIM_PATH, arguments, options);
    };
    std::string usage(sim::usage);
    expectRun(run({"--help"}), 0, usage, "");
    expectRun(run({"help"}), 0, usage, "");
    // A command line that cannot be understood exits with 2 and repeats the usage text. A file or
    // socket that cannot be used exits with 1 and one line, as further down.
    expectRun(run({"--plan", "later"}), 2, "",
              "tirvel-sim: --plan is auto or manual, not 'later'\n\n" + usage);
    expectRun(run({"--sockets=/tmp/x"}), 2, "",
              "tirvel-sim: unknown option '--sockets'; did you mean '--socket'?\n\n" + usage);
    // The same version text as tirvelctl's.
    const auto reference = testing::run(TIRVELCTL_PATH, {"version"});
    ASSERT_EQ(reference.status, 0);
    ASSERT_FALSE(reference.out.empty());
    expectRun(run({"version"}), 0, reference.out, "");
    expectRun(run({"--version"}), 0, reference.out, "");

    // A missing field is named, in the mark of a workspace too.
    const std::string mail = R"("id":"0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5","name":"Mail","section":"Work")";
    // The message counts workspaces from 1: in the second case the first entry is complete, and
    // the one that has only an id is reported as workspace 2. A field inside the mark is named
    // with its path, "attention.kind".
    const std::pair<std::string, std::string> broken[] = {
        {R"([{"name":"Mail"}])", "workspace 1 lacks the field \"id\""},
        {"[{" + mail + R"(,"active":true,"windows":1},{"id":"1C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5"}])",
         "workspace 2 lacks the field \"name\""},
        {"[{" + mail + R"(,"active":true}])", "workspace 1 lacks the field \"windows\""},
        {"[{" + mail +
             R"(,"active":true,"windows":1,"attention":{"agent":"codex","since":"2026-01-01T00:00:00Z"}}])",
         "workspace 1 lacks the field \"attention.kind\""},
        {"[{" + mail + R"(,"active":"yes","windows":1}])", "workspace 1 has a field of the wrong type"},
    };
    for (const auto& [content, message] : broken) {
        testing::writeFile(home / "broken.json", content);
        expectRun(run({"--workspaces", home / "broken.json", "--socket", home / "s.sock"}), 1, "",
                  "tirvel-sim: " + (home / "broken.json") + ": " + message + "\n");
    }
    expectRun(run({"--workspaces", home / "missing.json", "--socket", home / "s.sock"}), 1, "",
              "tirvel-sim: cannot read " + (home / "missing.json") + ": No such file or directory\n");
    // What is at the path instead of a socket is said, and stays.
    testing::writeFile(home / "file", "");
    expectRun(run({"--socket", home / "file"}), 1, "",
              "tirvel-sim: cannot listen on " + (home / "file") +
                  ": the path is a regular file, not a socket; it is left as it is\n");
    EXPECT_EQ(testing::readFile(home / "file"), "");
    ASSERT_TRUE(std::filesystem::create_directory(home / "folder"));
    expectRun(run({"--socket", home / "folder"}), 1, "",
              "tirvel-sim: cannot listen on " + (home / "folder") +
                  ": the path is a folder, not a socket; it is left as it is\n");
    EXPECT_TRUE(std::filesystem::is_directory(home / "folder"));
}

// Logged requests carry agents' commands and file contents: they go to no file that someone else
// made or a link leads to.
TEST_F(SimTest, WritesItsLogOnlyToAFileOfItsOwn) {
    auto run = [&](const std::string& log) {
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path());
        // A stand-in that accepted the log would serve until killed.
        options.timeout = std::chrono::milliseconds(5000);
        return testing::run(TIRVEL_SIM_PATH, {"--socket", home / "log.sock", "--log", log}, options);
    };
    testing::writeFile(home / "target", "kept\n");
    ASSERT_EQ(::symlink((home / "target").c_str(), (home / "link.log").c_str()), 0);
    expectRun(run(home / "link.log"), 1, "",
              "tirvel-sim: cannot open the log " + (home / "link.log") + ": it is a symbolic link\n");
    // The refusal has to come before anything is written or truncated, so the file behind the link
    // is compared as well as the message.
    EXPECT_EQ(testing::readFile(home / "target"), "kept\n");
    EXPECT_FALSE(isSocket(home / "log.sock"));

    // The symbolic link has been checked by now; the rest needs chown to another user, which takes
    // superuser rights.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can make a file of another user";
    }
    const std::string foreign = home / "foreign.log";
    testing::writeFile(foreign, "theirs\n");
    // With mode 0666, and for the superuser in any case, opening the file would succeed, so the
    // refusal can only come from comparing its owner.
    ASSERT_EQ(::chmod(foreign.c_str(), 0666), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    expectRun(run(foreign), 1, "",
              "tirvel-sim: cannot open the log " + foreign + ": it belongs to another user\n");
    EXPECT_EQ(testing::readFile(foreign), "theirs\n");
}

TEST_F(SimTest, ServesItsOwnWorkspacesOnTheDefaultSocket) {
    testing::writeFile(
        home / "one.json",
        R"([{"id":"00000000-0000-0000-0000-0000000000AA","name":"Solo","section":"S","active":true,)"
        R"("windows":1,"project":"/srv/solo"}])");
    Simulator simulator(home, {"--workspaces", home / "one.json"}, "sim", Simulator::Socket::applications);
    ASSERT_TRUE(simulator.ready());
    struct stat folder {};
    EXPECT_EQ(::stat((home / ".local/share/Tirvel").c_str(), &folder), 0);
    // The test's folder starts without this directory, so the simulator made it, and 0700 means
    // that no other user can reach the socket inside. The mask drops the file type bits from the
    // mode.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    testing::ProcessOptions client;
    client.environment = testing::environment(home.path());  // no TIRVEL_SOCKET: the default candidates
    expectRun(testing::run(TIRVELCTL_PATH, {"list"}, client), 0, "* Solo  1 window\n", "");
    // Stopping before the console is compared makes sure that its last line has been written.
    EXPECT_EQ(simulator.stop(SIGTERM), 0);
    EXPECT_FALSE(isSocket(simulator.socket));
    // Real agents' hooks reach this socket: the stand-in says so, and how it will answer them.
    EXPECT_EQ(simulator.console(), "Listening on " + simulator.socket + "\n" +
                                       sim::applicationSocketWarning(sim::Policy::none) + "\nStopped.\n");

    // The development flavour's socket, named explicitly (the last --socket counts).
    const std::string dev = home / ".local/share/Tirvel Dev/control.sock";
    // `allowing.socket` still names dev.sock, where nothing listens, so ready() is of no use here.
    // The test waits for the warning instead, which is printed after the "Listening on" line.
    Simulator allowing(home, {"--socket", dev, "--permission", "allow"}, "dev");
    ASSERT_TRUE(allowing.printed("\nWarning")) << allowing.console();
    EXPECT_EQ(allowing.stop(SIGTERM), 0);
    EXPECT_EQ(allowing.console(), "Listening on " + dev + "\n" +
                                      sim::applicationSocketWarning(sim::Policy::allow) + "\nStopped.\n");
}

TEST_F(SimTest, LeavesASocketThatAnotherServes) {
    Simulator first(home, {}, "shared");
    ASSERT_TRUE(first.ready());
    testing::ProcessOptions options;
    options.environment = testing::environment(home.path());
    expectRun(
        testing::run(TIRVEL_SIM_PATH, {"--socket", first.socket}, options), 1, "",
        "tirvel-sim: cannot listen on " + first.socket + ": another application is serving that socket\n");
    // The refused start must have taken nothing from the first simulator: it answers each round,
    // and its log below holds these three requests and no line from the process that was turned
    // away.
    for (int round = 0; round < 3; ++round) {
        expectRun(tirvelctl(first, {"current"}), 0, "Mail\n", "");
    }
    EXPECT_EQ(testing::readFile(first.log),
              "{\"command\":\"current\"}\n{\"command\":\"current\"}\n{\"command\":\"current\"}\n");

    // Killed, the first leaves its socket behind, and the next one replaces it.
    EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(isSocket(first.socket));
    Simulator next(home, {}, "shared");
    // The console file was emptied when `next` started under the same name, so this line is its
    // own and proves that it took over the path.
    ASSERT_TRUE(next.printed("Listening on")) << next.console();
    expectRun(tirvelctl(next, {"current"}), 0, "Mail\n", "");
}

// The `permission` part makes a notify wait for a decision. Its `action` settles what an answer
// that allows it carries: "run" the decision alone, "ask" also the choices, "plan" also an
// approval.
const std::string runRequest =
    R"({"agent":"claude","command":"notify","cwd":"/w","kind":"needs-input","permission":)"
    R"({"action":"run","complete":true,"lines":[{"kind":"plain","text":"npm test"}],"subject":"npm test"}})";
// The first question takes one of two options and recommends the second, B; the other question
// takes several of three. This lets a test tell the default choice from the recommended one.
const std::string questionRequest =
    R"({"agent":"claude","command":"notify","cwd":"/w","kind":"needs-input","permission":)"
    R"({"action":"ask","complete":true,"lines":[],"subject":"Which?","questions":[)"
    R"({"header":"","text":"Which?","multiSelect":false,"options":[{"label":"A","recommended":false},{"label":"B","recommended":true}]},)"
    R"({"header":"","text":"Extras?","multiSelect":true,"options":[{"label":"X","recommended":false},{"label":"Y","recommended":false},{"label":"Z","recommended":false}]}]}})";
const std::string planRequest =
    R"({"agent":"claude","command":"notify","cwd":"/w","kind":"needs-input","permission":)"
    R"({"action":"plan","complete":true,"lines":[{"kind":"plain","text":"# Ship"}],"subject":"Ship"}})";

TEST_F(SimTest, AnswersPermissionRequestsByPolicy) {
    struct Case {
        std::vector<std::string> options;
        const std::string& request;
        std::string answer;
    };
    // --choices separates questions with a semicolon and the options of one question with commas,
    // so "1;0,2" becomes [[1],[0,2]]. Without it each question gets option 0, even where another
    // is recommended, and a plan is approved as "manual" unless --plan says otherwise. Choices and
    // approval go out only with "allowed"; a denial leaves them out even when they were given.
    const Case cases[] = {
        {{"--permission", "allow"}, runRequest, R"({"decision":"allowed","ok":true})"},
        {{"--permission", "deny"}, runRequest, R"({"decision":"denied","ok":true})"},
        {{"--permission", "allow"},
         questionRequest,
         R"({"choices":[[0],[0]],"decision":"allowed","ok":true})"},
        {{"--choices", "1;0,2", "--permission", "allow"},
         questionRequest,
         R"({"choices":[[1],[0,2]],"decision":"allowed","ok":true})"},
        {{"--choices", "1", "--permission", "deny"}, questionRequest, R"({"decision":"denied","ok":true})"},
        {{"--permission", "allow"}, planRequest, R"({"approval":"manual","decision":"allowed","ok":true})"},
        {{"--plan", "auto", "--permission", "allow"},
         planRequest,
         R"({"approval":"auto","decision":"allowed","ok":true})"},
        {{"--plan", "auto", "--permission", "deny"}, planRequest, R"({"decision":"denied","ok":true})"},
        {{"--delay", "50", "--permission", "allow"}, runRequest, R"({"decision":"allowed","ok":true})"},
        // Without a policy and without a terminal to ask on, nothing is decided, whatever else is given.
        {{}, runRequest, R"({"ok":true})"},
        {{"--choices", "1;0,2"}, questionRequest, R"({"ok":true})"},
        {{"--plan", "auto", "--delay", "50"}, planRequest, R"({"ok":true})"},
    };
    int number = 0;
    for (const auto& test : cases) {
        // The number is raised only when the simulator is named, hence the + 1: the first case is
        // traced as 1 and uses policy1.sock.
        SCOPED_TRACE(std::to_string(number + 1) + ": " + test.answer);
        // Each its own socket: the one before was killed and left its socket file behind.
        Simulator simulator(home, test.options, "policy" + std::to_string(++number));
        ASSERT_TRUE(simulator.ready());
        Client client(simulator.socket);
        EXPECT_EQ(client.ask(test.request), test.answer);
        // Later requests on the connection come after the answer.
        EXPECT_EQ(client.ask(R"({"command":"current"})").value_or("").substr(0, 10), "{\"ok\":true");
    }
}

TEST_F(SimTest, ADelayedAnswerHoldsUpNobody) {
    // The delay only has to outlast the test, so that the request is still open when its client
    // goes away.
    Simulator simulator(home, {"--delay", "600000"});
    ASSERT_TRUE(simulator.ready());
    Client waiting(simulator.socket);
    // Both lines go out together, but requests on one connection are served in order, so the
    // second has to wait behind the undecided first. The tirvelctl call after it uses a connection
    // of its own and is answered at once.
    waiting.send(runRequest + "\n" + R"({"command":"current"})" + "\n");
    expectRun(tirvelctl(simulator, {"current"}), 0, "Mail\n", "");
    EXPECT_FALSE(waiting.hasData());
    waiting.close();
    // Waiting for this line fixes the order of the console text compared below, and the call that
    // follows shows that dropping the request did no harm to the server.
    ASSERT_TRUE(simulator.printed("Withdrawn"));
    expectRun(tirvelctl(simulator, {"current"}), 0, "Mail\n", "");
    EXPECT_EQ(simulator.console(), "Listening on " + simulator.socket +
                                       "\nClaude asks for you in /w\n"
                                       "Claude: Wants to run a command\n  npm test\n"
                                       "Withdrawn: Claude went away before the answer.\n");
    // The line sent behind the permission request was never served, so it is not in the log.
    EXPECT_EQ(testing::readFile(simulator.log),
              runRequest + "\n{\"command\":\"current\"}\n{\"command\":\"current\"}\n");
}

// Reads the terminal until `text` has appeared, for at most ten seconds.
bool awaitText(int master, std::string& seen, std::string_view text) {
    // `seen` keeps everything the terminal has shown, so words from an earlier wait count as found
    // at once. When a prompt comes more than once, the caller has to include the text around it.
    // The deadline covers the whole wait, however many small reads it takes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd polled{master, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        ssize_t got = ::read(master, buffer, sizeof buffer);
        // On Linux, reading the master fails once no process holds the other side any more, so a
        // simulator that has exited gives false here at once and not only after ten seconds.
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Asked for, or by default when standard input is the terminal in the foreground.
void asksOnItsTerminal(const TemporaryFolder& home, bool chosen) {
    std::string socket = home / (chosen ? "ask.sock" : "default.sock");
    int master = -1;
    int slave = -1;
    ASSERT_EQ(testing::openTerminal(master, slave), 0) << std::strerror(errno);
    // The child has to make the terminal its own between fork and exec, because the simulator asks
    // only on a terminal in the foreground.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(master);
        testing::becomeTerminalSession(slave);
        // execle gets HOME as the whole environment, so no TIRVEL_SOCKET or other setting of the
        // test run can reach the simulator. The string has to live until the exec, since envp
        // points into it.
        std::string homeEntry = "HOME=" + home.path();
        char* envp[] = {homeEntry.data(), nullptr};
        if (chosen) {
            execle(TIRVEL_SIM_PATH, TIRVEL_SIM_PATH, "--socket", socket.c_str(), "--permission", "ask",
                   nullptr, envp);
        } else {
            execle(TIRVEL_SIM_PATH, TIRVEL_SIM_PATH, "--socket", socket.c_str(), nullptr, envp);
        }
        // Reached only when the exec failed. _exit skips the exit handlers and buffered output
        // that the child has copied from the test program.
        _exit(127);
    }
    ::close(slave);
    // The assertions below leave the function early when they fail, so a destructor ends the
    // process and closes the terminal on each way out.
    struct Reaper {
        pid_t pid;
        int master;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(master);
        }
    } reaper{pid, master};

    std::string seen;
    ASSERT_TRUE(awaitText(master, seen, "Listening on")) << seen;
    Client first(socket);
    Client second(socket);
    first.send(runRequest + "\n");
    // The terminal turns each line feed of the output into "\r\n", so the expected texts differ
    // here from those read out of console files.
    ASSERT_TRUE(awaitText(master, seen,
                          "Claude: Wants to run a command\r\n  npm test\r\n"
                          "Allow? [y/n] "))
        << seen;
    // The second request waits its turn; its card shows once the first is answered.
    second.send(questionRequest + "\n");
    // The notice of the second request lands right behind the open prompt, because nothing has
    // ended that line yet. Only its card and question wait.
    ASSERT_TRUE(awaitText(master, seen, "Allow? [y/n] Claude asks for you in /w\r\n")) << seen;
    ASSERT_EQ(::write(master, "n\n", 2), 2);
    EXPECT_EQ(first.line(), R"({"decision":"denied","ok":true})");
    ASSERT_TRUE(awaitText(master, seen,
                          "Answered Claude: denied\r\n"
                          "Claude: Asks you a question\r\n  Which?\r\n  1. Which?\r\n      [0] A\r\n"
                          "      [1] B (recommended)\r\n  2. Extras? (one or more)\r\n      [0] X\r\n"
                          "      [1] Y\r\n      [2] Z\r\nAllow? [y/n] "))
        << seen;

    ASSERT_EQ(::write(master, "y\n", 2), 2);
    ASSERT_TRUE(awaitText(master, seen, "Question 1: option index (0 to 1) [0] ")) << seen;
    // Option 7 is outside 0 to 1. It must be refused and the same question asked again, without
    // spoiling the request as a whole.
    ASSERT_EQ(::write(master, "7\n", 2), 2);
    ASSERT_TRUE(awaitText(master, seen, "That is not an answer to this question.")) << seen;
    // Two answers in one write: "1" for the first question, still open after the refusal, and
    // "0,2" for the second, which takes several. Input that comes ahead of its question must not
    // get lost.
    ASSERT_EQ(::write(master, "1\n0,2\n", 6), 6);
    EXPECT_EQ(second.line(), R"({"choices":[[1],[0,2]],"decision":"allowed","ok":true})");
    EXPECT_TRUE(awaitText(master, seen, "Answered Claude: allowed with choices 1;0,2\r\n")) << seen;
    // The terminal is also the console: each card shows once, above its own question.
    for (std::string_view heading : {"Claude: Wants to run a command", "Claude: Asks you a question"}) {
        const auto shown = seen.find(heading);
        EXPECT_NE(shown, std::string::npos) << heading;
        EXPECT_EQ(seen.find(heading, shown + 1), std::string::npos) << seen;
    }
}

TEST_F(SimTest, AsksOnItsTerminal) {
    asksOnItsTerminal(home, true);
}

// No --permission is given here. With a terminal as standard input that means asking, whereas the
// simulators that Simulator starts read from /dev/null and decide nothing.
TEST_F(SimTest, AsksOnTheTerminalByDefault) {
    asksOnItsTerminal(home, false);
}

TEST_F(SimTest, AnswersAgentHooksThroughTirvelctl) {
    // All three run at the same time with the same HOME, and their names keep sockets and files
    // apart. The same hook can so be sent to each policy in turn.
    Simulator allowing(home, {"--permission", "allow"}, "allow");
    Simulator denying(home, {"--permission", "deny"}, "deny");
    Simulator undecided(home, {}, "undecided");
    ASSERT_TRUE(allowing.ready());
    ASSERT_TRUE(denying.ready());
    ASSERT_TRUE(undecided.ready());
    std::string folder = project("tirvel");
    // This is what the agent hands to its hook on standard input. tirvelctl turns it into a
    // permission request for the simulator and turns the decision back into the reply the agent
    // expects on standard output.
    std::string bash =
        R"({"hook_event_name":"PermissionRequest","session_id":"s1","cwd":")" + folder +
        R"(","tool_name":"Bash","tool_input":{"command":"npm test","description":"Run the tests"}})";
    expectRun(tirvelctl(allowing, {"notify", "--agent", "claude"}, bash), 0,
              "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"},\"hookEventName\":"
              "\"PermissionRequest\"}}\n",
              "");
    expectRun(tirvelctl(denying, {"notify", "--agent", "claude"}, bash), 0,
              "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\",\"interrupt\":true,\"message\":"
              "\"The user "
              "denied this from Tirvel. Stop and wait for their "
              "instructions.\"},\"hookEventName\":\"PermissionRequest\"}}\n",
              "");
    // No hook reply: the agent asks its user as it would without Tirvel.
    expectRun(tirvelctl(undecided, {"notify", "--agent", "claude"}, bash), 0, "", "");
    // Stop and PostToolUse only report what happened, so tirvelctl prints no reply for them even
    // under a policy that allows. The console shows them as "is done", with the Markdown stars
    // removed from the message, and as "is working".
    std::string stop = R"({"hook_event_name":"Stop","session_id":"s1","cwd":")" + folder +
                       R"(","last_assistant_message":"All **green**."})";
    expectRun(tirvelctl(allowing, {"notify", "--agent", "claude"}, stop), 0, "", "");
    std::string used = R"({"hook_event_name":"PostToolUse","session_id":"s1","cwd":")" + folder +
                       R"(","tool_name":"Bash","tool_input":{"command":"npm test"}})";
    expectRun(tirvelctl(allowing, {"notify", "--agent", "claude"}, used), 0, "", "");

    std::string console = allowing.console();
    EXPECT_NE(console.find("Claude asks for you in Tirvel (~/src/tirvel): Needs your approval: npm test\n"
                           "Claude: Wants to run a command\n  npm test\n  Run the tests\n"
                           "  in ~/src/tirvel\nAnswered Claude: allowed\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("Claude is done in Tirvel (~/src/tirvel): All green.\n"
                           "Claude is working in Tirvel (~/src/tirvel)\n"),
              std::string::npos)
        << console;
    // For the undecided case tirvelctl printed nothing at all, so the console is where "no
    // decision" can be told from a request that never arrived.
    EXPECT_NE(denying.console().find("Answered Claude: denied\n"), std::string::npos);
    EXPECT_NE(undecided.console().find("Answered Claude: no decision\n"), std::string::npos);
}

}  // namespace
}  // namespace tirvel
