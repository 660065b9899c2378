/*
 * Starts tirvel-sim with --detach and checks what the caller can rely on: the command returns once
 * the server accepts connections, prints the server's process id, and leaves no process behind
 * when it fails. Detached spawns the command, drains its standard output to the end, reaps it and
 * parses the id, while the standard error pipe stays open for the server that lives on. The tests
 * then read that pipe with console() for what has come so far and rest() for what follows up to
 * the server's end. Both consume the same pipe, so the order of the calls decides which text each
 * one sees.
 */
#include "Simulator.hpp"
#include "Support/Support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace tirvel {
namespace {

using testing::TemporaryFolder;

// Reads `fd` until end of file, for at most ten seconds. End of file comes only once every process
// holding the other end has closed it, which is how these tests know that no server is left.
struct Drained {
    std::string text;
    // True only after a read returned 0; a timeout or a failed read leaves it false, with `text`
    // holding what had come until then.
    bool ended = false;
};
Drained drain(int fd) {
    Drained result;
    char buffer[4096];
    // Only a poll that finds nothing adds to `waited`, so the limit counts silence: 100 empty
    // polls of 100 ms reach 10000, however long data kept arriving in between.
    for (int waited = 0; waited < 10000;) {
        pollfd polled{fd, POLLIN, 0};
        int ready = ::poll(&polled, 1, 100);
        if (ready == 0) {
            waited += 100;
            continue;
        }
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            result.ended = got == 0;
            return result;
        }
        result.text.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

// What is in `fd` now, without waiting for more.
std::string available(int fd) {
    std::string text;
    char buffer[4096];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // With O_NONBLOCK set, read returns -1 on an empty pipe instead of waiting, and that ends the
    // loop just as end of file does. What is taken here is gone from the pipe, so a later drain
    // starts after it.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return text;
}

// `tirvel-sim --detach` with its standard error on a pipe the test keeps, since the server goes on
// writing there after the command has returned.
class Detached {
public:
    // Afterwards `status` tells how the command itself ended, and `server` is set only if it
    // succeeded and printed an id. With `stdoutPath` the output bypasses the pipe, so `out` stays
    // empty and `server` stays -1.
    Detached(const TemporaryFolder& home, std::vector<std::string> options,
             const char* stdoutPath = nullptr) {
        std::vector<std::string> arguments{TIRVEL_SIM_PATH, "--detach"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const testing::ChildCommand words(std::move(arguments), {{"HOME", home.path()}});
        int printed[2];
        if (testing::cloexecPipe(printed) != 0 || testing::cloexecPipe(err_) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stdoutPath != nullptr) {
            posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, printed[1], 1);
        }
        // The server inherits this copy of the write end from the command, so end of file on
        // err_[0] waits for both processes.
        posix_spawn_file_actions_adddup2(&actions, err_[1], 2);
        pid_t command = -1;
        int failed = posix_spawn(&command, TIRVEL_SIM_PATH, &actions, nullptr, words.argv(), words.envp());
        posix_spawn_file_actions_destroy(&actions);
        ::close(printed[1]);
        ::close(err_[1]);
        if (failed != 0) {
            ADD_FAILURE() << "cannot start tirvel-sim";
            ::close(printed[0]);
            return;
        }
        // The test's own write ends are closed by now; left open, they would keep end of file from
        // ever coming. Draining before waitpid also means the command cannot block on a full pipe
        // while the test waits for it.
        auto output = drain(printed[0]);
        ::close(printed[0]);
        EXPECT_TRUE(output.ended) << "the command holds its standard output open";
        out = output.text;
        int raw = 0;
        ::waitpid(command, &raw, 0);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        // Accepts digits followed by one line feed: in "4711\n" the first other character is at
        // index 4, which is size 5 minus 1. "47 11\n" gives 2 against 5, and `server` stays -1.
        if (status == 0 && !out.empty() && out.back() == '\n' &&
            out.find_first_not_of("0123456789") == out.size() - 1) {
            server = static_cast<pid_t>(std::stol(out));
        }
    }
    // The server is not a child of the test, so it can be killed here but not waited for. A test
    // that has seen it end sets `server` to -1 first, since the id may by then belong to another
    // process.
    ~Detached() {
        if (server > 0) {
            ::kill(server, SIGKILL);
        }
        ::close(err_[0]);
    }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

    // Standard error so far.
    std::string console() { return available(err_[0]); }
    // Standard error until every process that holds it has ended.
    Drained rest() { return drain(err_[0]); }

    int status = -1;
    std::string out;
    pid_t server = -1;  // from standard output, when it printed a process id

private:
    int err_[2] = {-1, -1};
};

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TEST(SimDetach, ReturnsOnceTheSocketAcceptsWithTheServersProcessId) {
    TemporaryFolder home;
    // Enough workspaces that loading them takes a while before the server listens.
    std::string workspaces = "[";
    // Only workspace 0 is active, which is why `current` must print W0. The index fills the last
    // twelve hex digits of the id and keeps it unique: 19999 ends in 000000004E1F.
    for (int index = 0; index < 20000; ++index) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012X", index);
        workspaces += std::string(index > 0 ? "," : "") + R"({"id":")" + id + R"(","name":"W)" +
                      std::to_string(index) + R"(","section":"S","windows":1,"active":)" +
                      (index == 0 ? "true" : "false") + "}";
    }
    testing::writeFile(home / "workspaces.json", workspaces + "]");
    // Each round connects once, at once: without the wait the connection loses the race.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string socket = home / ("sim" + std::to_string(round) + ".sock");
        Detached detached(home, {"--socket", socket, "--workspaces", home / "workspaces.json"});
        ASSERT_EQ(detached.status, 0) << detached.console();
        ASSERT_GT(detached.server, 0) << "standard output: " << detached.out;

        EXPECT_TRUE(testing::accepting(socket));
        EXPECT_EQ(detached.console(), "Listening on " + socket + "\n");
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path(), {{"TIRVEL_SOCKET", socket}});
        auto current = testing::run(TIRVELCTL_PATH, {"current"}, options);
        EXPECT_EQ(current.status, 0) << current.err;
        EXPECT_EQ(current.out, "W0\n");
        // Away from the terminal's signals: a Control-C meant for the script does not reach it.
        EXPECT_EQ(::getsid(detached.server), detached.server);

        // The process id is the server's: stopping it stops the whole stand-in, whose standard
        // error then ends.
        ASSERT_EQ(::kill(detached.server, SIGTERM), 0);
        // console() has already taken the "Listening on" line out of the pipe, so only the closing
        // line is left.
        auto rest = detached.rest();
        EXPECT_TRUE(rest.ended);
        EXPECT_EQ(rest.text, "Stopped.\n");
        EXPECT_FALSE(isSocket(socket));
        detached.server = -1;
    }
}

TEST(SimDetach, AFailureBeforeListeningIsTheCommandsAndLeavesNoProcess) {
    TemporaryFolder home;
    testing::writeFile(home / "file", "");
    testing::writeFile(home / "broken.json", R"([{"name":"Mail"}])");
    // Stays in service during the whole loop, so the second case meets a live server and not a
    // leftover socket file.
    Detached first(home, {"--socket", home / "taken.sock"});
    ASSERT_EQ(first.status, 0);
    struct Case {
        std::vector<std::string> options;
        std::string message;  // the start of standard error
    } cases[] = {
        {{"--socket", home / "file"}, "tirvel-sim: cannot listen on " + (home / "file") + ": "},
        {{"--socket", home / "taken.sock"},
         "tirvel-sim: cannot listen on " + (home / "taken.sock") +
             ": another application is serving that socket\n"},
        {{"--socket", home / "s.sock", "--workspaces", home / "broken.json"},
         "tirvel-sim: " + (home / "broken.json") + ": workspace 1 lacks the field \"id\"\n"},
        {{"--socket", home / "s.sock", "--log", home / "missing/log"},
         "tirvel-sim: cannot open the log " + (home / "missing/log") + ": "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options[1]);
        Detached detached(home, test.options);
        EXPECT_EQ(detached.status, 1);
        EXPECT_EQ(detached.out, "");
        auto err = detached.rest();
        EXPECT_TRUE(err.ended) << "a process still holds standard error";
        EXPECT_EQ(err.text.substr(0, test.message.size()), test.message) << err.text;
        // One line feed in all means that the message stands alone, with no "Listening on" or
        // "Stopped." line around it.
        EXPECT_EQ(std::count(err.text.begin(), err.text.end(), '\n'), 1) << err.text;
    }
    EXPECT_FALSE(isSocket(home / "s.sock"));
    ::kill(first.server, SIGTERM);
    EXPECT_TRUE(first.rest().ended);
    first.server = -1;
}

TEST(SimDetach, AProcessIdThatCannotBeWrittenStopsTheServer) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    TemporaryFolder home;
    Detached detached(home, {"--socket", home / "s.sock"}, "/dev/full");
    EXPECT_EQ(detached.status, 1);
    auto err = detached.rest();
    EXPECT_TRUE(err.ended) << "a process still holds standard error";
    // The server was already listening when the id could not be written, so it has to be stopped
    // again, and the lines come in that order. The test never learns its process id; end of file
    // is what proves it gone.
    EXPECT_EQ(err.text, "Listening on " + (home / "s.sock") +
                            "\ntirvel-sim: cannot write the process id: No space left on device\nStopped.\n");
    EXPECT_FALSE(isSocket(home / "s.sock"));
}

TEST(SimDetach, RefusesWhatADetachedServerCannotDo) {
    TemporaryFolder home;
    const std::string usage(sim::usage);
    // These are usage errors: status 2 and the usage text after the message, where a failed start
    // gives 1 and a single line. --detach stands once before and once after --permission, so the
    // refusal cannot depend on their order.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--detach", "--permission", "ask"},
         "--permission ask needs a terminal, which --detach leaves behind"},
        {{"--permission=ask", "--socket", home / "s.sock", "--detach"},
         "--permission ask needs a terminal, which --detach leaves behind"},
        {{"--detach=yes"}, "--detach takes no value"},
        {{"--detatch"}, "unknown option '--detatch'; did you mean '--detach'?"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[0]);
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path());
        auto result = testing::run(TIRVEL_SIM_PATH, test.arguments, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tirvel-sim: " + test.message + "\n\n" + usage);
    }
    EXPECT_FALSE(isSocket(home / "s.sock"));
}

}  // namespace
}  // namespace tirvel
