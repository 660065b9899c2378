// The listening side under load: tirvel-sim with a hundred subscribers while sixteen processes at a
// time send it two thousand marks through tirvelctl. Every request is logged once, every subscriber
// hears every mark in the order the stand-in served them, no client waits beyond its time-outs, and
// the stand-in's memory does not grow with the number of runs.

#include "Support/Support.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tirvel {
namespace {

using testing::TemporaryFolder;

constexpr int subscriberCount = 100;
constexpr int workerCount = 16;
constexpr int runsPerWorker = 125;
constexpr int runCount = workerCount * runsPerWorker;
constexpr int sampleAfter = 500;

// Starts a program with standard input from /dev/null and its output appended to two files.
pid_t spawn(const std::string& program, std::vector<std::string> arguments,
            const std::map<std::string, std::string>& environment, const std::string& out,
            const std::string& err) {
    arguments.insert(arguments.begin(), program);
    const testing::ChildCommand command(std::move(arguments), environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Resident memory of a process in kB, from /proc; 0 when it cannot be read.
long residentKB(pid_t pid) {
    std::istringstream status(testing::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Kills a child that a failed assertion would otherwise leave running.
struct Running {
    pid_t pid;
    ~Running() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The message of an attention event line, or empty for any other line.
std::string messageOf(const std::string& line) {
    constexpr std::string_view key = "\"message\":\"";
    if (!line.starts_with("{\"event\":\"attention\"")) {
        return "";
    }
    const std::size_t start = line.find(key);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t from = start + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// A hundred subscriptions read by one thread, each line kept as the message it announces.
class Subscribers {
public:
    explicit Subscribers(const std::string& socket) {
        for (int index = 0; index < subscriberCount; ++index) {
            auto connected = UnixSocket::connect(socket, 10);
            if (!connected) {
                ADD_FAILURE() << "subscriber " << index << " cannot connect";
                continue;
            }
            LineReader reader(*connected);
            if (!UnixSocket::write("{\"command\":\"subscribe\"}\n", *connected) ||
                !reader.next().value_or("").starts_with("{\"event\":\"workspace\"")) {
                ADD_FAILURE() << "subscriber " << index << " was not served";
            }
            fds_.push_back(*connected);
        }
        heard_.resize(fds_.size());
        buffers_.resize(fds_.size());
        closed_.assign(fds_.size(), false);
        if (testing::cloexecPipe(stop_) != 0) {
            ADD_FAILURE() << "pipe";
        }
        thread_ = std::thread([this] { read(); });
    }
    ~Subscribers() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : fds_) {
            ::close(fd);
        }
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Waits until every subscriber has heard `count` marks (or has been cut off), for at most a minute.
    bool waitFor(std::size_t count) {
        for (int tick = 0; tick < 6000; ++tick) {
            if (done(count)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::vector<std::string>> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<bool> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    bool done(std::size_t count) {
        std::lock_guard lock(mutex_);
        for (std::size_t index = 0; index < heard_.size(); ++index) {
            if (!closed_[index] && heard_[index].size() < count) {
                return false;
            }
        }
        return true;
    }
    void read() {
        std::vector<pollfd> polled;
        for (int fd : fds_) {
            polled.push_back({fd, POLLIN, 0});
        }
        polled.push_back({stop_[0], POLLIN, 0});
        char chunk[65536];
        for (;;) {
            if (::poll(polled.data(), static_cast<nfds_t>(polled.size()), -1) < 0 && errno != EINTR) {
                return;
            }
            if (polled.back().revents != 0) {
                return;
            }
            for (std::size_t index = 0; index < fds_.size(); ++index) {
                if (polled[index].revents == 0) {
                    continue;
                }
                const ssize_t got = ::read(fds_[index], chunk, sizeof chunk);
                std::lock_guard lock(mutex_);
                if (got <= 0) {
                    closed_[index] = true;
                    polled[index].fd = -1;
                    continue;
                }
                buffers_[index].append(std::string_view(chunk, static_cast<std::size_t>(got)));
                while (auto line = buffers_[index].nextLine()) {
                    heard_[index].push_back(messageOf(*line));
                }
            }
        }
    }

    std::vector<int> fds_;
    std::vector<LineBuffer> buffers_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> heard_;
    std::vector<bool> closed_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

std::string messageFor(int worker, int run) {
    char text[32];
    std::snprintf(text, sizeof text, "run-%02d-%03d", worker, run);
    return text;
}

TEST(Load, TwoThousandMarksAmongAHundredSubscribers) {
    TemporaryFolder home;
    const std::string socket = home / "control.sock";
    const std::string log = home / "requests.log";
    ASSERT_EQ(::mkdir((home / "src").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home / "src/tirvel").c_str(), 0700), 0);

    // Without its quarantine a sanitized stand-in reuses freed memory at once, so that its resident
    // size shows what it holds rather than what it has freed. Other builds ignore the variable.
    auto simEnvironment = testing::environment(home.path(), {{"ASAN_OPTIONS", "quarantine_size_mb=0"}});
    const pid_t sim = spawn(TIRVEL_SIM_PATH, {"--socket", socket, "--log", log}, simEnvironment,
                            home / "sim.out", home / "sim.err");
    ASSERT_GT(sim, 0);
    Running running{sim};
    for (int tick = 0; tick < 1000 && !testing::accepting(socket); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(testing::accepting(socket)) << testing::readFile(home / "sim.err");

    std::optional<Subscribers> subscribers(std::in_place, socket);

    const auto environment = testing::environment(home.path(), {{"TIRVEL_SOCKET", socket}});
    const std::string folder = home / "src/tirvel";
    std::atomic<int> finished{0};
    std::atomic<long> residentAtSample{0};
    std::vector<std::vector<int>> statuses(workerCount);
    std::vector<std::chrono::steady_clock::duration> longest(workerCount);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < workerCount; ++worker) {
        workers.emplace_back([&, worker] {
            const std::string out = home / ("worker" + std::to_string(worker) + ".out");
            const std::string err = home / ("worker" + std::to_string(worker) + ".err");
            for (int run = 0; run < runsPerWorker; ++run) {
                const auto started = std::chrono::steady_clock::now();
                const pid_t pid =
                    spawn(TIRVELCTL_PATH,
                          {"notify", "--kind", "done", "--cwd", folder, "--message", messageFor(worker, run)},
                          environment, out, err);
                int code = -1;
                if (pid > 0 && ::waitpid(pid, &code, 0) == pid) {
                    code = WIFEXITED(code) ? WEXITSTATUS(code) : 128 + WTERMSIG(code);
                }
                const auto waited = std::chrono::steady_clock::now() - started;
                statuses[static_cast<std::size_t>(worker)].push_back(code);
                longest[static_cast<std::size_t>(worker)] =
                    std::max(longest[static_cast<std::size_t>(worker)], waited);
                if (++finished == sampleAfter) {
                    residentAtSample = residentKB(sim);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_TRUE(subscribers->waitFor(runCount));
    const long residentAtEnd = residentKB(sim);

    // A mark waits at most 5 seconds to write its request and 1 second for the answer; a run that
    // took longer than both together waited on something no time-out bounds.
    const auto timeOuts = std::chrono::seconds(6);
    for (int worker = 0; worker < workerCount; ++worker) {
        SCOPED_TRACE("worker " + std::to_string(worker));
        const auto index = static_cast<std::size_t>(worker);
        EXPECT_EQ(statuses[index], std::vector<int>(runsPerWorker, 0));
        EXPECT_LT(longest[index], timeOuts);
        EXPECT_EQ(testing::readFile(home / ("worker" + std::to_string(worker) + ".out")), "");
        EXPECT_EQ(testing::readFile(home / ("worker" + std::to_string(worker) + ".err")), "");
    }

    // The log: the subscriptions, then each mark once; the order of the marks in it is the order in
    // which the stand-in served them.
    std::istringstream logged(testing::readFile(log));
    std::string line;
    int subscriptions = 0;
    std::vector<std::string> served;
    while (std::getline(logged, line)) {
        if (line == "{\"command\":\"subscribe\"}") {
            ++subscriptions;
            continue;
        }
        const std::size_t at = line.find("\"message\":\"");
        ASSERT_NE(at, std::string::npos) << line;
        served.push_back(line.substr(at + 11, line.find('"', at + 11) - at - 11));
    }
    EXPECT_EQ(subscriptions, subscriberCount);
    ASSERT_EQ(served.size(), static_cast<std::size_t>(runCount));
    std::set<std::string> distinct(served.begin(), served.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(runCount));
    // A worker's runs follow one another, so its marks are served in the order it sent them.
    std::vector<int> next(workerCount, 0);
    for (const std::string& message : served) {
        const int worker = std::atoi(message.c_str() + 4);
        ASSERT_TRUE(worker >= 0 && worker < workerCount) << message;
        EXPECT_EQ(message, messageFor(worker, next[static_cast<std::size_t>(worker)]++));
    }

    const auto closed = subscribers->closed();
    const auto heard = subscribers->heard();
    for (std::size_t index = 0; index < heard.size(); ++index) {
        SCOPED_TRACE("subscriber " + std::to_string(index));
        EXPECT_FALSE(closed[index]);
        EXPECT_TRUE(heard[index] == served) << heard[index].size() << " marks heard";
    }

    EXPECT_GT(residentAtSample.load(), 0);
    // Generous, as it stays flat to the kilobyte; yet keeping 1.4 kB or more per run would cross it
    // over the last 1,500 runs.
    EXPECT_LT(residentAtEnd, residentAtSample.load() + 2048)
        << "resident " << residentAtSample << " kB after " << sampleAfter << " runs, " << residentAtEnd
        << " kB after " << runCount;

    subscribers.reset();
    ::kill(sim, SIGTERM);
    int simStatus = 0;
    ASSERT_EQ(::waitpid(sim, &simStatus, 0), sim);
    running.pid = -1;
    EXPECT_TRUE(WIFEXITED(simStatus) && WEXITSTATUS(simStatus) == 0) << testing::readFile(home / "sim.err");
}

}  // namespace
}  // namespace tirvel
