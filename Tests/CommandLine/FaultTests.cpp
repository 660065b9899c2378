// tirvelctl against applications that misbehave and control sockets that are not what they seem.
// Whatever the other end does, every run ends with the status and message its situation calls for,
// a hook always ends successfully and prints nothing it was not told, and no run dies of SIGPIPE
// (the runner gives children the default action for it).

#include "Support/Support.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tirvel {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TemporaryFolder;

const std::string notRunning = "Tirvel isn't running, or is too old for tirvelctl.\n";
const std::string noAnswer = "Tirvel didn't answer.\n";
const std::string closedConnection = "Tirvel closed the connection.\n";
const std::string quit = "Tirvel quit.\n";

const std::string mail =
    R"({"active":true,"id":"0C1D2E3F-4A5B-6C7D-8E9F-A0B1C2D3E4F5","name":"Mail","section":"Work","windows":3})";
const std::string currentAnswer = "{\"ok\":true,\"workspace\":" + mail + "}\n";

const std::string bashRequest =
    R"({"hook_event_name":"PermissionRequest","cwd":"/w","session_id":"s-1","tool_name":"Bash",)"
    R"("tool_input":{"command":"rm -rf build"}})";
const std::string allowReply =
    "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"},\"hookEventName\":\"PermissionRequest\"}}"
    "\n";
const std::string denyReply =
    "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\",\"interrupt\":true,\"message\":\"The user "
    "denied this from Tirvel. Stop and wait for their "
    "instructions.\"},\"hookEventName\":\"PermissionRequest\"}}"
    "\n";

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    return address;
}

int listenAt(const std::string& path) {
    const int fd = testing::cloexecSocket();
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    }
    return fd;
}

bool waitReadable(int fd, int milliseconds) {
    pollfd polled{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&polled, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), platform::sendFlags());
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The request line, read without taking a byte past its line feed; empty when none came in time.
std::string readRequest(int fd) {
    std::string line;
    char byte = 0;
    while (waitReadable(fd, 10000) && ::read(fd, &byte, 1) == 1) {
        if (byte == '\n') {
            return line;
        }
        line.push_back(byte);
    }
    return "";
}

// An application that runs a script on each connection, in a thread, and can be told to let go of
// a connection it holds open.
class ScriptedPeer {
public:
    struct Connection {
        int fd;
        const ScriptedPeer& peer;
        std::string request() const {
            std::string line = readRequest(fd);
            peer.record(line);
            return line;
        }
        // Waits until the test is done with the run, so that only the tool can end the exchange.
        void hold() const { waitReadable(peer.release_[0], 30000); }
        // Whether the test let go of the connection within the time.
        bool released(int milliseconds) const { return waitReadable(peer.release_[0], milliseconds); }
    };
    using Script = std::function<void(const Connection&)>;

    ScriptedPeer(std::string path, Script script) : path_(std::move(path)), script_(std::move(script)) {
        listener_ = listenAt(path_);
        if (testing::cloexecPipe(release_) != 0) {
            ADD_FAILURE() << "pipe";
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        letGo();
        thread_.join();
        ::close(listener_);
        ::close(release_[0]);
        ::close(release_[1]);
        ::unlink(path_.c_str());
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    void letGo() {
        if (!released_) {
            released_ = true;
            (void)!::write(release_[1], "x", 1);
        }
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void record(const std::string& line) const {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
    }
    void serve() {
        for (;;) {
            pollfd polled[2] = {{listener_, POLLIN, 0}, {release_[0], POLLIN, 0}};
            if (::poll(polled, 2, -1) < 0 && errno == EINTR) {
                continue;
            }
            if (polled[1].revents != 0) {
                return;
            }
            const int connection = testing::cloexecAccept(listener_);
            if (connection >= 0) {
                script_(Connection{connection, *this});
                ::close(connection);
            }
        }
    }

    std::string path_;
    Script script_;
    int listener_ = -1;
    int release_[2] = {-1, -1};
    bool released_ = false;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> requests_;
    std::thread thread_;
};

using Connection = ScriptedPeer::Connection;

ScriptedPeer::Script answering(std::string bytes) {
    return [bytes = std::move(bytes)](const Connection& connection) {
        connection.request();
        sendAll(connection.fd, bytes);
    };
}

void expectRun(const ProcessResult& result, int status, const std::string& out, const std::string& err,
               const std::string& label) {
    EXPECT_EQ(result.status, status) << label;
    // Outputs can be megabytes long: compare them without printing them.
    EXPECT_TRUE(result.out == out) << label << ": standard output of " << result.out.size()
                                   << " bytes: " << result.out.substr(0, 300);
    EXPECT_TRUE(result.err == err) << label << ": standard error of " << result.err.size()
                                   << " bytes: " << result.err.substr(0, 300);
}

class FaultTest : public ::testing::Test {
protected:
    TemporaryFolder home;
    const std::string socket = home / "control.sock";

    ProcessResult tirvelctl(const std::vector<std::string>& arguments,
                            std::optional<std::string> input = std::nullopt,
                            const std::optional<std::string>& socketPath = std::nullopt) {
        ProcessOptions options;
        options.input = std::move(input);
        options.environment =
            testing::environment(home.path(), {{"TIRVEL_SOCKET", socketPath.value_or(socket)}});
        options.directory = home.path();
        return testing::run(TIRVELCTL_PATH, arguments, options);
    }
    ProcessResult current() { return tirvelctl({"current"}); }
    ProcessResult mark() { return tirvelctl({"notify", "--kind", "done", "--cwd", "/w"}); }
    ProcessResult permission() { return tirvelctl({"notify", "--agent", "claude"}, bashRequest); }
};

// Each misbehaviour meets the three kinds of run: a command, a hand-made mark and an agent's
// permission request, which waits for the user's answer.
TEST_F(FaultTest, EveryMisbehaviourOfThePeerEndsAsItShould) {
    // An answer line may be up to 16 MiB long; the peer that sends more is not waited for.
    const std::string large(15u << 20, 'x');
    const std::string big(50u << 20, 'x');
    struct Case {
        std::string label;
        ScriptedPeer::Script script;
        int status;  // of `current`
        std::string out;
        std::string err;
        std::string reply;  // of the permission request
    };
    const std::vector<Case> cases = {
        {"closes before reading the request",
         [](const Connection& connection) { waitReadable(connection.fd, 10000); }, 1, "", noAnswer, ""},
        {"closes after reading, without an answer",
         [](const Connection& connection) { connection.request(); }, 1, "", noAnswer, ""},
        {"closes halfway through the answer line", answering("{\"ok\":true,\"decision\":\"allo"), 1, "",
         noAnswer, ""},
        {"closes after a whole answer without its line feed",
         answering("{\"ok\":true,\"decision\":\"allowed\",\"workspace\":" + mail + "}"), 1, "", noAnswer, ""},
        {"answers with a 15 MiB line",
         answering("{\"ok\":true,\"decision\":\"allowed\",\"workspace\":" + mail + ",\"padding\":\"" + large +
                   "\"}\n"),
         0, "Mail\n", "", allowReply},
        {"answers with a 50 MB line",
         answering("{\"ok\":true,\"decision\":\"allowed\",\"workspace\":" + mail + ",\"padding\":\"" + big +
                   "\"}\n"),
         1, "", noAnswer, ""},
        {"answers with 50 MB that are not JSON", answering(big + "\n"), 1, "", noAnswer, ""},
        {"answers with invalid UTF-8",
         answering("{\"ok\":true,\"decision\":\"allowed\",\"workspace\":" +
                   std::string(mail).replace(mail.find("Mail"), 4, "M\xff\xfel") + "}\n"),
         1, "", noAnswer, ""},
        {"answers with a line that is not JSON", answering("Tirvel 2.0 allowed\n"), 1, "", noAnswer, ""},
        {"answers with a decision it does not know",
         answering("{\"ok\":true,\"decision\":\"always\",\"workspace\":" + mail + "}\n"), 1, "", noAnswer,
         ""},
        {"answers in pieces, then keeps the connection open",
         [](const Connection& connection) {
             connection.request();
             const std::string answer =
                 "{\"ok\":true,\"decision\":\"denied\",\"workspace\":" + mail + "}\nmore";
             for (std::size_t at = 0; at < answer.size(); at += 7) {
                 sendAll(connection.fd, std::string_view(answer).substr(at, 7));
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             connection.hold();
         },
         0, "Mail\n", "", denyReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            ScriptedPeer peer(socket, c.script);
            expectRun(current(), c.status, c.out, c.err, "current");
        }
        {
            ScriptedPeer peer(socket, c.script);
            expectRun(mark(), 0, "", "", "mark");
        }
        {
            ScriptedPeer peer(socket, c.script);
            expectRun(permission(), 0, c.reply, "", "permission request");
            for (const std::string& request : peer.requests()) {
                EXPECT_TRUE(request.starts_with("{\"agent\":\"claude\",\"command\":\"notify\""));
            }
        }
    }
}

// A request larger than the socket's buffer is still being written when the peer hangs up.
TEST_F(FaultTest, APeerThatHangsUpDuringTheRequest) {
    std::vector<std::string> arguments = {"switch"};
    for (int word = 0; word < 12; ++word) {
        arguments.push_back(std::string(120000, static_cast<char>('a' + word)));
    }
    auto hangUp = [](const Connection& connection) { waitReadable(connection.fd, 10000); };
    {
        ScriptedPeer peer(socket, hangUp);
        expectRun(tirvelctl(arguments), 3, "", closedConnection, "switch");
    }
    {
        ScriptedPeer peer(socket, hangUp);
        const std::string longFolder = "/" + std::string(2u << 20, 'w');
        expectRun(tirvelctl({"notify", "--agent", "claude"},
                            R"({"hook_event_name":"Stop","cwd":")" + longFolder + "\"}"),
                  0, "", "", "notify");
    }
}

TEST_F(FaultTest, AMarkThatIsNeverAnsweredGivesUpOnItsOwn) {
    ScriptedPeer peer(socket, [](const Connection& connection) {
        connection.request();
        connection.hold();
    });
    // The runner kills a child after 20 seconds, which would show as status 137: the mark must end
    // by its own read time-out while the peer still holds the connection.
    expectRun(mark(), 0, "", "", "mark");
    peer.letGo();
    EXPECT_EQ(peer.requests().size(), 1u);
}

// The runner kills a child after 20 seconds, which would show as status 137: each of these runs must
// end by its own time-out while the peer still holds on.
TEST_F(FaultTest, AnApplicationThatHangsCannotHoldUpAHook) {
    // A listener that never accepts, with its backlog full: a connection to it can be neither made
    // nor refused.
    const int listener = testing::cloexecSocket();
    const sockaddr_un address = addressOf(socket);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> waiting;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int pending = testing::cloexecSocket(true);
        if (::connect(pending, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(pending);
            break;
        }
        waiting.push_back(pending);
    }
    EXPECT_FALSE(waiting.empty());
    expectRun(mark(), 0, "", "", "mark");
    expectRun(permission(), 0, "", "", "permission request");
    for (int fd : waiting) {
        ::close(fd);
    }
    ::close(listener);
    ::unlink(socket.c_str());

    // An application that answers a byte every 0.3 seconds, and would go on for ever.
    ScriptedPeer trickling(socket, [](const Connection& connection) {
        connection.request();
        while (!connection.released(300) && sendAll(connection.fd, " ")) {
        }
    });
    expectRun(mark(), 0, "", "", "trickled mark");
    trickling.letGo();
}

TEST_F(FaultTest, ASubscriptionEndsAtAnEventLongerThanAnyAnswer) {
    const std::string event = "{\"event\":\"workspace\",\"workspace\":" + mail + "}";
    ScriptedPeer peer(socket, [&event](const Connection& connection) {
        connection.request();
        sendAll(connection.fd, event + "\n" + std::string((16u << 20) + 1, 'e') + "\n" + event + "\n");
        connection.hold();
    });
    expectRun(tirvelctl({"subscribe"}), 3, event + "\n", quit, "subscribe");
}

TEST_F(FaultTest, AHookInputTooLargeToReadIsLeftUnread) {
    ScriptedPeer peer(socket, answering("{\"ok\":true}\n"));
    // Valid JSON that a hook would act on, made larger than 256 MiB by blanks.
    std::string input = R"({"hook_event_name":"Stop","cwd":"/w",)";
    input.append((256u << 20) - input.size() + 1, ' ');
    input += R"("session_id":"s-1"})";
    expectRun(tirvelctl({"notify", "--agent", "claude"}, std::move(input)), 0, "", "", "notify");
    EXPECT_TRUE(peer.requests().empty()) << peer.requests().front().substr(0, 300);
}

TEST_F(FaultTest, SocketPathsThatLeadNowhere) {
    const std::string longPath = home / std::string(104 - home.path().size() - 1, 's');
    ASSERT_EQ(longPath.size(), 104u);
    const std::string file = home / "file.sock";
    testing::writeFile(file, "{\"ok\":true}\n");
    const std::string folder = home / "folder.sock";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A socket file that nobody listens on any more.
    const std::string stale = home / "stale.sock";
    ::close(listenAt(stale));
    const std::string loop = home / "loop.sock";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);

    for (const std::string& path : {longPath, home / "missing.sock", file, folder, stale, loop}) {
        SCOPED_TRACE(path);
        expectRun(tirvelctl({"list"}, std::nullopt, path), 3, "", notRunning, "list");
        expectRun(tirvelctl({"notify", "--kind", "done"}, std::nullopt, path), 0, "", "", "mark");
        expectRun(tirvelctl({"notify", "--agent", "claude"}, bashRequest, path), 0, "", "", "permission");
    }
    EXPECT_EQ(testing::readFile(file), "{\"ok\":true}\n");
}

// A listener of another user, in a child process: it binds, hands the socket file to that user and
// takes on that user's identity before it listens, so that the kernel names that user as the peer.
// It counts the request bytes it receives and answers anything with a workspace and an allow.
class ForeignListener {
public:
    ForeignListener(const std::string& path, uid_t user) {
        const sockaddr_un address = addressOf(path);
        if (::pipe(ready_) != 0 || ::pipe(stop_) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        const std::string answer = "{\"decision\":\"allowed\",\"ok\":true,\"workspaces\":[" + mail + "]}\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            serve(address, user, answer);
        }
        ::close(ready_[1]);
        ::close(stop_[0]);
        char byte = 0;
        listening_ = ::read(ready_[0], &byte, 1) == 1;
    }
    ~ForeignListener() { received(); }

    bool listening() const { return listening_; }

    // Stops the child and gives the number of bytes it was sent.
    long received() {
        if (pid_ <= 0) {
            return count_;
        }
        ::close(stop_[1]);
        long count = -1;
        if (::read(ready_[0], &count, sizeof count) == sizeof count) {
            count_ = count;
        }
        ::close(ready_[0]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return count_;
    }

private:
    // Only system calls from here on: the child of a test process must not take locks.
    [[noreturn]] void serve(const sockaddr_un& address, uid_t user, const std::string& answer) {
        ::close(ready_[0]);
        ::close(stop_[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chown(address.sun_path, user, user) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(user) != 0 || ::setuid(user) != 0 || ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        (void)!::write(ready_[1], "r", 1);
        long count = 0;
        for (;;) {
            pollfd polled[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(polled, 2, 30000) <= 0 || polled[1].revents != 0) {
                break;
            }
            const int connection = ::accept(fd, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            char buffer[4096];
            while (waitReadable(connection, 2000)) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                count += got;
                (void)!::send(connection, answer.data(), answer.size(), platform::sendFlags());
            }
            ::close(connection);
        }
        (void)!::write(ready_[1], &count, sizeof count);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    long count_ = -1;
};

TEST_F(FaultTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can run a listener as another user";
    }
    // Any user id serves; this one needs no entry in the password database, so nothing is added to
    // the machine.
    constexpr uid_t otherUser = 65534;
    ForeignListener listener(socket, otherUser);
    ASSERT_TRUE(listener.listening());
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, otherUser);

    expectRun(tirvelctl({"list"}), 3, "", notRunning, "list");
    expectRun(mark(), 0, "", "", "mark");
    expectRun(permission(), 0, "", "", "permission request");
    // The tool hung up without sending a byte of its requests to that user.
    EXPECT_EQ(listener.received(), 0);
}

// A subscription whose application process is killed in the middle of an event.
TEST_F(FaultTest, ASubscriptionEndsWhenItsPeerDies) {
    const std::string events[] = {
        "{\"event\":\"workspace\",\"workspace\":" + mail + "}",
        "not decoded: \xff\xfe\x00 bytes",
        std::string(8u << 20, 'e'),
    };
    std::string stream;
    for (const std::string& event : events) {
        stream += event + "\n";
    }
    const std::string partial = "{\"event\":\"paus";

    const int listener = listenAt(socket);
    const pid_t child = ::fork();
    if (child == 0) {
        const int connection = ::accept(listener, nullptr, nullptr);
        char byte = 0;
        while (::read(connection, &byte, 1) == 1 && byte != '\n') {
        }
        (void)!::send(connection, stream.data(), stream.size(), platform::sendFlags());
        (void)!::send(connection, partial.data(), partial.size(), platform::sendFlags());
        ::kill(::getpid(), SIGKILL);
    }
    ::close(listener);
    expectRun(tirvelctl({"subscribe"}), 3, stream, quit, "subscribe");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Runs tirvelctl with a standard output whose reader has already gone away, and the default action
// for SIGPIPE; gives the exit status (128 + the signal when one ended it) and standard error.
std::pair<int, std::string> runWithClosedOutput(const std::vector<std::string>& arguments,
                                                const std::map<std::string, std::string>& environment,
                                                const std::string& errorFile,
                                                const std::optional<std::string>& inputFile) {
    int output[2];
    if (::pipe(output) != 0) {
        return {-1, "pipe"};
    }
    ::close(output[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile ? inputFile->c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {TIRVELCTL_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const testing::ChildCommand command(std::move(words), environment);

    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, TIRVELCTL_PATH, &actions, &attributes, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (spawned != 0) {
        return {-1, "spawn"};
    }
    int status = 0;
    for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 2000) {
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, testing::readFile(errorFile)};
}

TEST_F(FaultTest, AReaderThatGoesAwayEndsTheRunWithoutASignal) {
    const auto environment = testing::environment(home.path(), {{"TIRVEL_SOCKET", socket}});
    const std::string errors = home / "stderr";
    const std::string input = home / "stdin";
    testing::writeFile(input, bashRequest);
    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
        int status;
        std::optional<std::string> input;
    };
    const Case cases[] = {
        // The subscription's own reader leaving is not a failure of the application.
        {{"subscribe"}, "{\"event\":\"paused\"}\n{\"event\":\"paused\"}\n", 0, std::nullopt},
        // An answer that reached nobody must not look like success to a script.
        {{"current"}, currentAnswer, 1, std::nullopt},
        {{"notify", "--agent", "claude"}, "{\"decision\":\"allowed\",\"ok\":true}\n", 0, input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        ScriptedPeer peer(socket, [&](const Connection& connection) {
            connection.request();
            sendAll(connection.fd, c.answer);
            connection.hold();
        });
        const auto [status, err] = runWithClosedOutput(c.arguments, environment, errors, c.input);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, "");
    }
}

}  // namespace
}  // namespace tirvel
