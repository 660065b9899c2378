// tirvel-sim: a stand-in for the Tirvel application on the control socket, for trying and testing
// tirvelctl where the application does not run. It is also the example of the library's listening
// side: UnixSocket::listen, the peer check, LineBuffer framing and ControlCoding.

#include "Server.hpp"
#include "Simulator.hpp"

#include "TirvelControl/Protocol/ControlConnection.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tirvel;

int stopWriter = -1;

void onStopSignal(int) {
    int saved = errno;
    char byte = 1;
    (void)!::write(stopWriter, &byte, 1);
    errno = saved;
}

void say(std::string_view text) {
    files::writeAll(STDERR_FILENO, std::string(text) + '\n');
}

[[noreturn]] void fail(std::string_view message) {
    say("tirvel-sim: " + std::string(message));
    std::exit(1);
}

std::string errorText() {
    return files::errorText(errno);
}

// The application's support folder may not exist yet where the application never ran; it is
// private to the user, like the socket in it.
void makeParentFolders(const std::string& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("cannot make the folder " + folder + ": " + errorText());
        }
    }
}

// A descriptor opened on /dev/tty reports /dev/tty's own device, never the terminal behind it, so
// the console is compared by session: a terminal belongs to one session at most.
bool isControllingTerminal(int fd) {
    return ::isatty(fd) == 1 && ::tcgetsid(fd) == ::getsid(0);
}

// Someone types at the terminal on standard input. A job started in the background is not read
// there: reading would only stop it (SIGTTIN) while an agent waits for the answer.
bool interactive() {
    return ::isatty(0) == 1 && ::tcgetpgrp(0) == ::getpgrp();
}

// A script that starts the stand-in goes on as soon as the command returns, so the command must not
// return before the socket accepts. The parent waits on a pipe that the server writes to once it
// listens, then prints the server's process id; when the server fails first, its message is already
// on standard error and the parent exits with its status. The server runs in a session of its own,
// away from the terminal's signals, and lets go of standard input and output: a `$(...)` around the
// command reads the process id until every holder of its output closes it. Returns, in the server,
// the descriptor to report readiness on.
int detach() {
    int ready[2];
    if (::pipe(ready) != 0) {
        fail("pipe: " + errorText());
    }
    for (int fd : ready) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const pid_t server = ::fork();
    if (server < 0) {
        fail("fork: " + errorText());
    }
    if (server == 0) {
        ::close(ready[0]);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            fail("/dev/null: " + errorText());
        }
        if (null > STDERR_FILENO) {
            ::close(null);
        }
        return ready[1];
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(ready[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    if (got == 1) {
        if (files::writeAll(STDOUT_FILENO, std::to_string(server) + '\n')) {
            std::_Exit(0);
        }
        // A server whose process id nobody learnt could only be found by name: it goes.
        say("tirvel-sim: cannot write the process id: " + errorText());
        ::kill(server, SIGTERM);
        while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
        }
        std::_Exit(1);
    }
    while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
    }
    std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto invocation = sim::parseArguments(arguments, [] { return ControlSocket::path("Tirvel"); });
    if (invocation.kind == sim::Invocation::Case::help) {
        std::fwrite(sim::usage.data(), 1, sim::usage.size(), stdout);
        return 0;
    }
    if (invocation.kind == sim::Invocation::Case::version) {
        return files::writeAll(STDOUT_FILENO, Bundle::versionText(Bundle::runningToolInfo()) + '\n') ? 0 : 1;
    }
    if (invocation.kind == sim::Invocation::Case::usage) {
        say("tirvel-sim: " + invocation.message + "\n\n" +
            std::string(sim::usage.substr(0, sim::usage.size() - 1)));
        return 2;
    }
    sim::Options& options = invocation.options;
    const int readiness = options.detach ? detach() : -1;
    if (!options.permission) {
        options.permission = sim::defaultPolicy(interactive());
    }

    // A client that hangs up must cost a failed write, never the process; stderr may be a closed pipe too.
    std::signal(SIGPIPE, SIG_IGN);

    std::string json;
    if (options.workspaces) {
        auto content = files::readFile(*options.workspaces);
        if (!content) {
            fail("cannot read " + *options.workspaces + ": " + errorText());
        }
        json = std::move(*content);
    } else {
        json = sim::sampleWorkspaces();
    }
    auto application = sim::Application::load(json, platform::homeFolder());
    if (!application) {
        fail(options.workspaces.value_or("the built-in sample") + ": " + application.error());
    }

    sim::Server::Descriptors fds;
    if (options.log) {
        // Requests can carry an agent's commands and file contents: the log is for its owner only. A
        // file another user made, or a link, in a shared folder would hand them over, so neither is
        // written; a FIFO nobody reads is refused rather than waited on.
        const std::string& log = *options.log;
        fds.log =
            ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fds.log < 0) {
            struct stat link {};
            const bool linked = errno == ELOOP && ::lstat(log.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            fail("cannot open the log " + log + ": " + (linked ? "it is a symbolic link" : errorText()));
        }
        struct stat status {};
        if (::fstat(fds.log, &status) != 0) {
            fail("cannot open the log " + log + ": " + errorText());
        }
        if (status.st_uid != ::geteuid()) {
            fail("cannot open the log " + log + ": it belongs to another user");
        }
        ::fcntl(fds.log, F_SETFL, O_APPEND);
    }
    if (*options.permission == sim::Policy::ask) {
        fds.terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fds.terminal < 0) {
            fail("--permission ask needs a terminal: /dev/tty: " + errorText());
        }
        fds.terminalIsConsole = isControllingTerminal(2);
    }

    int stopPipe[2];
    if (::pipe(stopPipe) != 0) {
        fail("pipe: " + errorText());
    }
    for (int fd : stopPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    stopWriter = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }

    makeParentFolders(options.socket);
    auto listener = UnixSocket::listen(options.socket, 64);
    if (!listener) {
        fail(sim::listenFailure(options.socket, listener.error()));
    }
    struct stat ours {};
    ::lstat(options.socket.c_str(), &ours);
    ::fcntl(listener.value(), F_SETFD, FD_CLOEXEC);
    ::fcntl(listener.value(), F_SETFL, ::fcntl(listener.value(), F_GETFL) | O_NONBLOCK);
    say("Listening on " + sim::printable(options.socket));
    std::error_code noCurrentFolder;
    const auto absolute = std::filesystem::absolute(options.socket, noCurrentFolder);
    if (sim::isApplicationSocket(noCurrentFolder ? options.socket : absolute.string(),
                                 {ControlSocket::path("Tirvel"), ControlSocket::path("Tirvel Dev")})) {
        say(sim::applicationSocketWarning(*options.permission));
    }
    if (readiness >= 0) {
        char byte = 1;
        (void)!::write(readiness, &byte, 1);
        ::close(readiness);
    }

    fds.listener = listener.value();
    fds.stop = stopPipe[0];
    {
        sim::Server server(std::move(application.value()), options, fds);
        server.run();
    }
    ::close(listener.value());

    // Another instance may have taken the path over since; its socket is not ours to remove.
    struct stat now {};
    if (::lstat(options.socket.c_str(), &now) == 0 && now.st_dev == ours.st_dev &&
        now.st_ino == ours.st_ino) {
        ::unlink(options.socket.c_str());
    }
    say("Stopped.");
    return 0;
}
