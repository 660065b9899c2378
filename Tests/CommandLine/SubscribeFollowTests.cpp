// subscribe --follow against tirvel-sim that quits and comes back, read line by line as a status bar
// reads it.

#include "Support/Support.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tirvel {
namespace {

using testing::TemporaryFolder;
using namespace std::chrono_literals;

// A started program, killed and reaped at the end unless it was waited for. Standard input is
// /dev/null and standard error goes to a file; standard output to a file too, or to a pipe that the
// test reads.
class Started {
public:
    Started(const TemporaryFolder& home, const std::string& program,
            const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra,
            const std::string& name, bool pipedOutput)
        : err(home / (name + ".err")) {
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const testing::ChildCommand command(std::move(words), testing::environment(home.path(), extra));

        int out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (pipedOutput) {
            EXPECT_EQ(testing::cloexecPipe(out), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            const std::string file = home / (name + ".out");
            posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, command.argv(), command.envp()) != 0) {
            ADD_FAILURE() << "cannot start " << program;
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pipedOutput) {
            ::close(out[1]);
            output = out[0];
        }
    }
    ~Started() {
        closeOutput();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // The next line of standard output, without its line feed; absent after ten seconds or at its end.
    std::optional<std::string> line() {
        // Fixed once for the whole call, so output that trickles in without a line feed cannot
        // extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            // The buffer is searched before polling because one read can bring several lines. With
            // "a\nb\n" buffered, this call returns "a" and leaves "b\n", which the next call
            // returns without touching the pipe.
            if (const auto end = buffered.find('\n'); end != std::string::npos) {
                std::string next = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return next;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd polled{output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char bytes[4096];
            const ssize_t got = ::read(output, bytes, sizeof bytes);
            // Zero is the end of output: poll also wakes when the writer hangs up. Text without a
            // closing line feed stays in the buffer and is not returned.
            if (got <= 0) {
                return std::nullopt;
            }
            buffered.append(bytes, static_cast<std::size_t>(got));
        }
    }
    void closeOutput() {
        if (output >= 0) {
            ::close(output);
            output = -1;
        }
    }
    // Sends the signal, if any, and waits at most ten seconds for the exit; its status, or 128 + the
    // signal that ended it, or -1 when it did not end.
    int end(std::optional<int> signal = std::nullopt) {
        if (signal) {
            ::kill(pid, *signal);
        }
        // 1000 attempts 10 ms apart make the ten seconds. WNOHANG keeps waitpid from blocking on a
        // child that does not exit.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // An exit with 3 gives 3; death by SIGTERM, signal 15, gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string errors() const { return testing::readFile(err); }

    pid_t pid = -1;
    int output = -1;
    const std::string err;
    std::string buffered;
};

class SubscribeFollowTest : public ::testing::Test {
protected:
    // Declared before socket, whose initializer uses it; members are initialized in declaration
    // order.
    TemporaryFolder home;
    const std::string socket = home / "control.sock";
    // Numbers the simulators from 1, so a restarted one writes its own sim2 files and leaves those
    // of sim1 for the test to compare.
    int simulators = 0;

    std::unique_ptr<Started> simulator() {
        const std::string name = "sim" + std::to_string(++simulators);
        auto started =
            std::make_unique<Started>(home, TIRVEL_SIM_PATH,
                                      std::vector<std::string>{"--socket", socket, "--permission", "allow",
                                                               "--log", home / (name + ".log")},
                                      std::map<std::string, std::string>{}, name, false);
        // Returning only once the socket accepts lets a caller subscribe or switch at once without
        // a race.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (testing::accepting(socket)) {
                return started;
            }
            std::this_thread::sleep_for(10ms);
        }
        // The failure is recorded but does not stop the test, so callers still get an object they
        // can dereference.
        ADD_FAILURE() << "tirvel-sim did not listen: " << started->errors();
        return started;
    }
    std::unique_ptr<Started> subscribe(std::vector<std::string> options) {
        options.insert(options.begin(), "subscribe");
        return std::make_unique<Started>(home, TIRVELCTL_PATH, options,
                                         std::map<std::string, std::string>{{"TIRVEL_SOCKET", socket}},
                                         "subscribe", true);
    }
    void switchTo(const std::string& workspace) {
        testing::ProcessOptions options;
        options.environment = testing::environment(home.path(), {{"TIRVEL_SOCKET", socket}});
        EXPECT_EQ(testing::run(TIRVELCTL_PATH, {"switch", workspace}, options).status, 0) << workspace;
    }
};

// The workspace an event line names, and whether it is a workspace event.
std::string workspaceOf(const std::optional<std::string>& line) {
    // The failures come back as text in parentheses, so a mismatch in EXPECT_EQ shows what arrived
    // instead of a name.
    if (!line) {
        return "(no line)";
    }
    auto event = ControlCoding::decode<ControlEvent>(*line);
    if (!event.ok() || event->event != ControlEvent::Kind::workspace || !event->workspace) {
        return "(not a workspace event: " + *line + ")";
    }
    return event->workspace->name;
}

TEST_F(SubscribeFollowTest, GoesOnAcrossARestartOfTheApplication) {
    // Started before the application, as a status bar may be: it waits.
    auto subscriber = subscribe({"--follow"});
    // Gives the subscriber time to find no application. Without the pause it might connect at its
    // first attempt, and the waiting would go untested.
    std::this_thread::sleep_for(300ms);
    auto first = simulator();
    EXPECT_EQ(workspaceOf(subscriber->line()), "Mail");
    switchTo("Notes");
    EXPECT_EQ(workspaceOf(subscriber->line()), "Notes");

    // Status 0 shows that SIGTERM led to an orderly exit, not to 143. The first simulator must be
    // gone before the second starts, as both use the same socket path.
    EXPECT_EQ(first->end(SIGTERM), 0);
    auto second = simulator();
    // The restarted application's active workspace comes first again, then each change.
    EXPECT_EQ(workspaceOf(subscriber->line()), "Mail");
    switchTo("Research");
    EXPECT_EQ(workspaceOf(subscriber->line()), "Research");
    // The exact comparison also shows that the subscriber subscribed once to each simulator.
    EXPECT_EQ(testing::readFile(home / "sim1.log"),
              "{\"command\":\"subscribe\"}\n{\"command\":\"switch\",\"workspace\":\"Notes\"}\n");
    EXPECT_EQ(testing::readFile(home / "sim2.log"),
              "{\"command\":\"subscribe\"}\n{\"command\":\"switch\",\"workspace\":\"Research\"}\n");

    // The reader leaves; the next event finds it gone, and the subscription ends quietly.
    subscriber->closeOutput();
    // A closed pipe shows up in a write only when something is written, so this switch supplies
    // the event. Status 0 rules out death by SIGPIPE, which would give 141.
    switchTo("Mail");
    EXPECT_EQ(subscriber->end(), 0);
    EXPECT_EQ(subscriber->errors(), "");
}

TEST_F(SubscribeFollowTest, EndsWhenTheReaderLeavesWhileTheApplicationIsAway) {
    auto subscriber = subscribe({"--follow"});
    std::this_thread::sleep_for(300ms);
    // No simulator ever runs here, so no event can prompt a write; the subscriber has to notice
    // the closed pipe while it waits.
    subscriber->closeOutput();
    EXPECT_EQ(subscriber->end(), 0);
    EXPECT_EQ(subscriber->errors(), "");
}

TEST_F(SubscribeFollowTest, WithoutFollowTheSubscriptionEndsWithTheApplication) {
    auto running = simulator();
    auto subscriber = subscribe({});
    EXPECT_EQ(workspaceOf(subscriber->line()), "Mail");
    EXPECT_EQ(running->end(SIGTERM), 0);
    // An absent line could also mean ten silent seconds; the exit status below confirms that the
    // subscriber really ended.
    EXPECT_EQ(subscriber->line(), std::nullopt);
    EXPECT_EQ(subscriber->end(), 3);
    EXPECT_EQ(subscriber->errors(), "Tirvel quit.\n");
}

}  // namespace
}  // namespace tirvel
