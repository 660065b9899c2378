/*
 * Gives tests their surroundings: throwaway folders and homes, child programs run under a
 * deadline, a scripted server on a Unix socket, and descriptor and terminal helpers. A child's
 * words and environment are laid out before the fork, then one poll loop feeds its input and
 * gathers both outputs until they close or time runs out. The server answers connections one at a
 * time on its own thread and shares only its list of received lines, under a mutex. Set-up
 * failures mostly throw, while the small descriptor helpers return -1.
 */
#include "Support/Support.hpp"

#include "TirvelControl/Services/Platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tirvel::testing {

namespace {

// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void fatal(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes to the child's standard input without SIGPIPE: a child that exits before reading all of
// it (a usage error) would otherwise end the test process whenever it ends before the write. The
// signal is blocked in this thread and a pending one taken, so that the process's own handling of
// SIGPIPE stays as it is for the tests that check it.
ssize_t writeWithoutSignal(int fd, std::string_view data) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const ssize_t written = write(fd, data.data(), data.size());
    const int error = errno;
    // The signal a failed write raises is this thread's own, so it is pending by now and sigwait
    // returns at once (macOS has no sigtimedwait to take it without the check).
    sigset_t pending;
    // A blocked SIGPIPE that the process ignores may never be queued, and sigwait would then wait
    // forever; hence the look at the pending set first.
    if (written < 0 && error == EPIPE && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        int taken = 0;
        sigwait(&pipe, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The caller tells a full pipe (EAGAIN) from a closed one by errno, which the signal calls
    // above may have changed.
    errno = error;
    return written;
}

// With blocking descriptors, run could stall writing to a child that is itself stalled on a full
// output pipe. The flags are read first so that the others stay set.
void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Folders a test made read-only must become writable again before they can be removed.
void makeRemovable(const std::filesystem::path& root) {
    std::error_code error;
    struct stat info {};
    // lstat rather than stat, so that a symbolic link to a folder is left alone and nothing
    // outside the tree has its mode changed.
    if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;
    }
    // Comes before the listing, which needs read and search permission. Files keep their modes,
    // since removing an entry depends on the folder's permissions.
    chmod(root.c_str(), 0700);
    for (auto it = std::filesystem::directory_iterator(root, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
        makeRemovable(it->path());
    }
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    // A writable array, because mkdtemp replaces the X's in place. The path is only 14 characters
    // long, which leaves room for socket names under the short limit of sun_path.
    char pattern[] = "/tmp/tv.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        fatal("mkdtemp");
    }
    path_ = pattern;
}

// Errors go into an error code that is ignored, as a destructor must not throw while a failed test
// unwinds.
TemporaryFolder::~TemporaryFolder() {
    makeRemovable(path_);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

// HOME changes for the whole process. The old value is copied before setenv, which may invalidate
// the pointer from getenv; saved_ stays empty when HOME was unset, so that the destructor unsets
// it again.
ScopedHome::ScopedHome(const std::string& home) {
    if (const char* value = std::getenv("HOME")) {
        saved_ = value;
    }
    ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (saved_) {
        ::setenv("HOME", saved_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

// A file that cannot be opened reads as empty text, so a test that cares about the difference must
// check existence itself.
std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A stream that failed to open is in the failed state too, so this one check also covers a
    // missing folder or a refused open.
    if (!stream) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The environment variable wins over the path built in. A variable naming something other than a
// folder is passed over, and the result is empty when neither path is a folder.
std::string conformanceFolder() {
    const char* variable = std::getenv("TIRVEL_JSON_CONFORMANCE");
    for (std::string candidate :
         {std::string(variable ? variable : ""), std::string(TIRVEL_JSON_CONFORMANCE)}) {
        std::error_code error;
        if (!candidate.empty() && std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return "";
}

// Starts from nothing rather than from the test's own environment, so that only PATH is carried
// over. Entries in `extra` are applied last and may replace PATH and HOME.
std::map<std::string, std::string> environment(const std::string& home,
                                               std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> result;
    const char* path = std::getenv("PATH");
    result["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
    result["HOME"] = home;
    for (auto& [key, value] : extra) {
        result[key] = value;
    }
    return result;
}

ChildCommand::ChildCommand(std::vector<std::string> words,
                           const std::map<std::string, std::string>& environment)
    : words_(std::move(words)) {
    for (const auto& [key, value] : environment) {
        entries_.push_back(key + "=" + value);
    }
    // Pointers are taken only once the strings are all in place: a growing vector moves its
    // strings, and a short string's characters move with it. Both arrays end in a null pointer, as
    // execve requires.
    for (std::string& word : words_) {
        argv_.push_back(word.data());
    }
    argv_.push_back(nullptr);
    for (std::string& entry : entries_) {
        envp_.push_back(entry.data());
    }
    envp_.push_back(nullptr);
}

// Returns the exit status, both outputs and the time taken. Standard input is a pseudo-terminal, a
// pipe fed from options.input or /dev/null, in that order of preference; the outputs are pipes in
// all three cases.
ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const ProcessOptions& options) {
    int in[2], out[2], err[2];
    int master = -1, slave = -1;
    if (pipe(out) != 0 || pipe(err) != 0) {
        fatal("pipe");
    }
    if (options.terminal) {
        if (openTerminal(master, slave) != 0) {
            fatal("pseudo-terminal");
        }
        in[0] = slave;
        in[1] = -1;
    } else if (options.input) {
        if (pipe(in) != 0) {
            fatal("pipe");
        }
    } else {
        in[0] = open("/dev/null", O_RDONLY);
        in[1] = -1;
    }

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Built before the fork because the child must not allocate: another thread, such as a Peer's,
    // may hold the allocator's lock at that moment.
    const ChildCommand command(std::move(words), options.environment);

    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) {
        fatal("fork");
    }
    if (child == 0) {
        if (options.terminal) {
            setsid();
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Drops the child's copies of the pipe ends. If it kept the write end of its own input, it
        // would never see end of file there.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        // An ignored signal stays ignored across execve, so the program would otherwise inherit
        // the test process's choice.
        signal(SIGPIPE, SIG_DFL);
        if (options.directory && chdir(options.directory->c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), command.argv(), command.envp());
        // Reached only when execve fails. A test sees 127 for a program that could not be started
        // and 126 for a working folder that could not be entered.
        _exit(127);
    }

    // The parent's copies of the child's ends must go, or the outputs would never reach end of
    // file after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    setNonBlocking(out[0]);
    setNonBlocking(err[0]);
    int writer = in[1];
    if (writer >= 0) {
        setNonBlocking(writer);
    }
    std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
    // An empty input still has to close the pipe, so that the child reads end of file instead of
    // waiting.
    if (writer >= 0 && pending.empty()) {
        close(writer);
        writer = -1;
    }

    ProcessResult result;
    bool outOpen = true, errOpen = true, killed = false;
    char buffer[65536];
    // Ends when both outputs are closed, not when the child exits; a descendant that inherited an
    // output keeps the loop going until the deadline.
    while (outOpen || errOpen) {
        auto elapsed = std::chrono::steady_clock::now() - started;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout - elapsed).count();
        if (left <= 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (outOpen)
            fds[count++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[count++] = {err[0], POLLIN, 0};
        if (writer >= 0)
            fds[count++] = {writer, POLLOUT, 0};
        // Waits for what is left of the time-out, at most a second: 250 ms left waits 250, 4000
        // left waits 1000. An interrupted poll gives -1, skips the loop below and comes round to
        // the deadline again.
        int ready = poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            fatal("poll");
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == writer) {
                ssize_t written = writeWithoutSignal(writer, pending);
                if (written > 0) {
                    pending.remove_prefix(static_cast<std::size_t>(written));
                }
                // Closes the input once all of it is written, which gives the child its end of
                // file, or once the child has stopped reading. A full pipe or an interruption just
                // waits for the next round.
                if (pending.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(writer);
                    writer = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (writer >= 0) {
        close(writer);
    }
    close(out[0]);
    close(err[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The terminal's master side stays open until the child is reaped, since closing it earlier
    // would hang up the terminal the child reads from.
    if (master >= 0) {
        close(master);
    }
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Follows the shells' convention: a child ended by SIGKILL, signal 9, reports 137.
        result.status = 128 + WTERMSIG(status);
    }
    if (killed) {
        result.err += "\n[killed after the test's time-out]";
    }
    return result;
}

Peer::Peer(std::string socketPath, Respond respond)
    : path_(std::move(socketPath)), respond_(std::move(respond)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener_ < 0) {
        fatal("socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well: where sun_path holds 108 bytes, a path of 107 is
    // accepted and one of 108 throws.
    if (path_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long for the test peer: " + path_);
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // bind refuses a path that already exists, even a socket file nobody listens on.
    unlink(path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        fatal("bind " + path_);
    }
    if (pipe(wake_) != 0) {
        fatal("pipe");
    }
    // Started last, since serve uses the listener and the wake pipe at once. Clients can connect
    // as soon as the constructor returns, because the socket is already listening.
    thread_ = std::thread([this] { serve(); });
}

Peer::~Peer() {
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    // Joined before the descriptors close, so that serve never polls a closed one. serve looks at
    // the wake pipe only between connections, so this waits for the current client and its answer.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    unlink(path_.c_str());
}

std::vector<std::string> Peer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Peer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the listener, so clients still queued when the peer is destroyed are not
        // served.
        if (fds[1].revents != 0) {
            return;
        }
        int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        // A client that never sends a whole line must not hang the test.
        timeval limit{5, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string line;
        char buffer[65536];
        bool complete = false;
        while (!complete) {
            ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            line.append(buffer, static_cast<std::size_t>(got));
            if (auto end = line.find('\n'); end != std::string::npos) {
                // Keeps the first line without its newline and drops the rest: "ab\ncd" becomes
                // "ab". A client that closes or times out mid-line has its partial text recorded
                // and answered as well.
                line.resize(end);
                complete = true;
            }
        }
        {
            // Recorded before the answer goes out, so a client that has its reply can count on
            // finding its request in requests(). The lock is released before respond_ runs, which
            // may sleep.
            std::lock_guard lock(mutex_);
            requests_.push_back(line);
        }
        if (auto reply = respond_(line)) {
            std::string_view rest = *reply;
            while (!rest.empty()) {
                ssize_t written = send(connection, rest.data(), rest.size(), platform::sendFlags());
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    break;
                }
                rest.remove_prefix(static_cast<std::size_t>(written));
            }
        }
        close(connection);
    }
}

Peer::Respond Peer::answer(std::string bytes) {
    return [bytes = std::move(bytes)](const std::string&) { return std::optional<std::string>(bytes); };
}

Peer::Respond Peer::closeWithoutAnswer() {
    return [](const std::string&) { return std::optional<std::string>(); };
}

// Sleeps on the serving thread, so other clients wait in the queue and the peer's destructor waits
// too.
Peer::Respond Peer::silentFor(std::chrono::milliseconds hold) {
    return [hold](const std::string&) {
        std::this_thread::sleep_for(hold);
        return std::optional<std::string>();
    };
}

namespace {

// Takes over the descriptor and closes it on failure, with errno kept. A negative value passes
// through, so the call that creates a descriptor can be wrapped directly.
int closedOnExec(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int cloexecPipe(int fds[2]) {
    if (::pipe(fds) != 0) {
        return -1;
    }
    if (closedOnExec(fds[0]) < 0 || closedOnExec(fds[1]) < 0) {
        return -1;
    }
    return 0;
}

// Neither side becomes the caller's controlling terminal. The slave side is opened last because
// that fails until the master is unlocked; on failure the master is closed and set to -1, with
// errno kept.
int openTerminal(int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        return -1;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0 ||
        (slave = ::open(name, O_RDWR | O_NOCTTY)) < 0) {
        const int error = errno;
        ::close(master);
        master = -1;
        errno = error;
        return -1;
    }
    return 0;
}

// For a forked child: setsid fails in a process-group leader, and only a session leader without a
// terminal can then claim the slave as its controlling one.
void becomeTerminalSession(int slave) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // A slave numbered 0 to 2 is itself one of the standard descriptors and must stay open.
    if (slave > 2) {
        ::close(slave);
    }
}

int cloexecAccept(int listener) {
    return closedOnExec(::accept(listener, nullptr, nullptr));
}

int cloexecSocket(bool nonBlocking) {
    const int fd = closedOnExec(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd >= 0 && nonBlocking && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes a real connection and closes it without sending anything, so a Peer probed this way
// records an empty request.
bool accepting(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = cloexecSocket();
    if (fd < 0) {
        return false;
    }
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The field's name differs between macOS and Linux; the whole timespec is returned, so changes
// within one second can still be told apart where the file system records finer times.
timespec modificationTime(const struct stat& status) {
#if defined(__APPLE__)
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

}  // namespace tirvel::testing
