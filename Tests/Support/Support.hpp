#pragma once

// Small fixtures for tests: a scoped temporary folder, a process runner and a scripted peer on a
// Unix socket.

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tirvel::testing {

// A fresh folder under /tmp (short, so socket paths stay under the limit), removed with its contents.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Sets $HOME for as long as it lives, and puts back what was there (or nothing) when it ends. Paths
// are shown against $HOME, so tests that check them pin it.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> saved_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// The JSON conformance files (y_, n_, i_): $TIRVEL_JSON_CONFORMANCE, else the CMake option; empty when
// neither names a folder, so that the suite also runs where the data is absent.
std::string conformanceFolder();

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

struct ProcessOptions {
    // Standard input; absent gives the child /dev/null. `terminal` gives it a pseudo-terminal instead.
    std::optional<std::string> input;
    bool terminal = false;
    // The child's whole environment; HOME and TIRVEL_SOCKET are the usual ones to set.
    std::map<std::string, std::string> environment;
    std::optional<std::string> directory;
    std::chrono::milliseconds timeout{20000};  // the child is killed after this
};

// A child's words and environment as the NULL-terminated arrays that posix_spawn and execve take.
// The arrays point into the object, so it must outlive the call, and it is neither copied nor moved.
class ChildCommand {
public:
    ChildCommand(std::vector<std::string> words, const std::map<std::string, std::string>& environment);
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<std::string> entries_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Runs `program` with `arguments` (without argv[0]) and waits for it.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const ProcessOptions& options = {});

// The environment tests give children: PATH, HOME pointing at `home`, and the extra entries.
std::map<std::string, std::string> environment(const std::string& home,
                                               std::map<std::string, std::string> extra = {});

// A peer listening on a Unix socket in a thread. For every connection it reads one line, records
// it, and replies by calling `respond` with the line; the reply bytes are written as they are
// (include the line feed). An absent reply closes the connection without writing.
class Peer {
public:
    using Respond = std::function<std::optional<std::string>(const std::string& requestLine)>;

    Peer(std::string socketPath, Respond respond);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> requests() const;

    // Replies that do not depend on the request.
    static Respond answer(std::string bytes);
    static Respond closeWithoutAnswer();
    // Reads the request, then keeps the connection open without answering for `hold`.
    static Respond silentFor(std::chrono::milliseconds hold);

private:
    void serve();

    std::string path_;
    Respond respond_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Descriptors closed on exec, spelt the same on Linux and macOS (which has no pipe2, accept4 or
// SOCK_CLOEXEC); -1 with errno on failure.
int cloexecPipe(int fds[2]);
int cloexecAccept(int listener);
// A pseudo-terminal pair from the POSIX calls alone: openpty and forkpty live in <pty.h> on Linux and
// <util.h> on macOS. 0, or -1 with errno.
int openTerminal(int& master, int& slave);
// In a child after fork: a session of its own whose controlling terminal and standard streams are
// `slave`, as forkpty leaves its child.
void becomeTerminalSession(int slave);
int cloexecSocket(bool nonBlocking = false);
// Whether a server accepts connections on the socket at `path`. The file alone says too little: a
// server binds, which makes the file, before it listens, and a connection in between is refused.
bool accepting(const std::string& path);
// A file's modification time (st_mtim on Linux, st_mtimespec on macOS).
timespec modificationTime(const struct stat& status);

}  // namespace tirvel::testing
