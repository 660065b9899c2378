// tirvelctl: the library's decisions plus the process's own input and output.
//
// Output goes through write(2) directly: nothing waits in a buffer when the process ends early, and
// each subscription event reaches the reader the moment it arrives. A failed write to standard output
// is how a subscription learns that its reader left (SIGPIPE is ignored), and it then ends quietly.

#include "TirvelControl/AgentInput/CodexTranscript.hpp"
#include "TirvelControl/Protocol/ControlConnection.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Tool/Bundle.hpp"
#include "TirvelControl/Tool/ControlCommandLine.hpp"
#include "TirvelControl/Tool/Exchange.hpp"
#include "TirvelControl/Tool/Subscription.hpp"

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace tirvel;
using ControlCommandLine::Format;
using ControlCommandLine::Parsed;

// A descriptor that a parent left non-blocking is waited out instead of being treated as broken.
using files::writeAll;

[[noreturn]] void fail(std::string_view message, int code) {
    std::string line;
    line.reserve(message.size() + 1);
    line += message;
    line += '\n';
    writeAll(STDERR_FILENO, line);
    ::_exit(code);
}

// Standard input, read to its end the first time a parser asks for it and never otherwise, so that
// a run that needs no hook input does not wait on a pipe. A terminal gives no input at all.
class StandardInput {
public:
    // Far above any real hook input (a tool call carrying a whole file is megabytes). Past it the
    // input counts as unreadable, so that whatever feeds the pipe cannot make a hook take memory
    // without end.
    static constexpr std::size_t largest = 256u << 20;

    // The input, once; a later call gives nothing.
    std::optional<files::Bytes> take() {
        if (read_ || ::isatty(STDIN_FILENO) != 0) {
            read_ = true;
            return std::nullopt;
        }
        read_ = true;
        return files::readBytes(STDIN_FILENO, largest);
    }

private:
    bool read_ = false;
};

ControlCommandLine::Environment processEnvironment() {
    ControlCommandLine::Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = text.substr(0, equals);
        for (std::string_view read : ControlCommandLine::environmentVariables) {
            if (name == read) {
                // The first of duplicate entries wins, as it does for getenv.
                environment.emplace(std::string(name), std::string(text.substr(equals + 1)));
            }
        }
    }
    return environment;
}

// Output that could not be written (a full disk, a descriptor closed or read-only) is said on
// standard error, with the system's reason: the exit status alone leaves a script guessing. A reader
// that went away (EPIPE) is told nothing, as no program in a pipeline complains of one. `error` is
// the errno of the failed write.
int unwritten(int error) {
    if (error != EPIPE) {
        writeAll(STDERR_FILENO, "tirvelctl: cannot write the output: " + files::errorText(error) + "\n");
    }
    return 1;
}

int finishWriting(const Exchange::Outcome& outcome);

// Writes what a run ends with and gives its exit status. Where the process leaves without exit
// handlers (see main) it leaves here: the response, the request and the hook input would otherwise
// be taken apart string by string, only for their memory to go back to the system a moment later.
int finish(const Exchange::Outcome& outcome) {
    const int status = finishWriting(outcome);
#ifdef TIRVEL_EXIT_WITHOUT_HANDLERS
    ::_exit(status);
#else
    return status;
#endif
}

int finishWriting(const Exchange::Outcome& outcome) {
    if (outcome.hookReply) {
        writeAll(STDOUT_FILENO, *outcome.hookReply);
    }
    if (outcome.error) {
        writeAll(STDERR_FILENO, *outcome.error);
    }
    if (writeAll(STDOUT_FILENO, outcome.output)) {
        return outcome.status;
    }
    // A hook's run stays quiet whatever fails; it has the status 0 for an undelivered answer too.
    const int error = errno;
    if (outcome.undeliveredStatus != 0) {
        unwritten(error);
    }
    return outcome.undeliveredStatus;
}

// Why the last subscription's output could not be written, when that was not its reader leaving
// (EPIPE, which ends a subscription quietly); 0 otherwise.
int subscriptionWriteError = 0;

// One subscription on one connection: the request, then every line copied until the stream ends.
// `connectedFor` is how long the connection was up.
Exchange::Stage subscribeOnce(const ControlRequest& request, const std::vector<std::string>& candidates,
                              double& connectedFor) {
    connectedFor = 0;
    Result<int, UnixSocket::Failure> connected =
        ControlConnection::connect(candidates, ControlCommandLine::readTimeout(request.command));
    if (!connected) {
        return Exchange::Stage::notConnected;
    }
    const auto started = std::chrono::steady_clock::now();
    Exchange::Stage stage = Exchange::Stage::notSent;
    {
        const ControlConnection::Socket socket(*connected);
        if (ControlConnection::send(socket, request)) {
            LineReader reader(socket.fd());
            for (;;) {
                std::optional<std::string> line = reader.next();
                if (!line) {
                    stage = Exchange::Stage::streamEnded;
                    break;
                }
                line->push_back('\n');
                if (!writeAll(STDOUT_FILENO, *line)) {
                    subscriptionWriteError = errno == EPIPE ? 0 : errno;
                    stage = Exchange::Stage::readerLeft;
                    break;
                }
            }
        }
    }
    connectedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return stage;
}

// Every path through it ends in one `finishAt`, which uses up the reply context.
int exchange(Parsed& parsed, const ControlCommandLine::Environment& environment, bool notify) {
    const ControlRequest& request = *parsed.request;
    auto finishAt = [&](Exchange::Stage stage, const ControlResponse* response = nullptr) {
        return finish(
            Exchange::outcome(request, parsed.format, stage, response, std::move(parsed.reply), notify));
    };
    auto bundleIdentifier = []() -> std::optional<std::string> {
        std::optional<Bundle::Info> info = Bundle::runningToolInfo();
        return info ? info->string("CFBundleIdentifier") : std::nullopt;
    };
    const std::vector<std::string> candidates = ControlConnection::socketPaths(environment, bundleIdentifier);

    if (request.command == ControlRequest::Command::subscribe) {
        Subscription::Follower follower(parsed.follow);
        for (;;) {
            double connectedFor = 0;
            const Exchange::Stage stage = subscribeOnce(request, candidates, connectedFor);
            if (stage == Exchange::Stage::readerLeft && subscriptionWriteError != 0) {
                return unwritten(subscriptionWriteError);
            }
            const std::optional<double> wait = follower.retryAfter(stage, connectedFor);
            if (!wait) {
                return finishAt(stage);
            }
            // A person at a terminal would otherwise see only silence; a status bar reading a pipe
            // or a log file gets nothing it did not ask for.
            if (const auto notice = follower.notice(stage, connectedFor);
                notice && ::isatty(STDERR_FILENO) == 1) {
                writeAll(STDERR_FILENO, std::string(*notice) + "\n");
            }
            if (!Subscription::waitWhileReaderStays(STDOUT_FILENO, *wait)) {
                return finishAt(Exchange::Stage::readerLeft);
            }
        }
    }

    Result<int, UnixSocket::Failure> connected =
        ControlConnection::connect(candidates, ControlCommandLine::readTimeout(request.command));
    if (!connected) {
        return finishAt(Exchange::Stage::notConnected);
    }
    // Closed only once the outcome is written, whichever way the exchange ends.
    const ControlConnection::Socket socket(*connected);
    if (request.permission) {
        UnixSocket::configure(socket.fd(), ControlCommandLine::permissionTimeout,
                              ControlCommandLine::writeTimeout);
    }
    const Result<ControlResponse, ControlConnection::Unanswered> answer =
        ControlConnection::ask(socket, request);
    if (!answer) {
        return finishAt(answer.error() == ControlConnection::Unanswered::notSent
                            ? Exchange::Stage::notSent
                            : Exchange::Stage::notAnswered);
    }
    return finishAt(Exchange::Stage::answered, &*answer);
}

int runTool(int argc, char** argv, bool notify) {
    const std::vector<std::string> arguments(argc > 0 ? argv + 1 : argv, argv + argc);
    StandardInput standardInput;
    ControlCommandLine::Inputs inputs{
        [&standardInput] { return standardInput.take(); },
        files::currentDirectory(),
        []() -> std::optional<std::int32_t> { return static_cast<std::int32_t>(::getppid()); },
        CodexTranscript::autoReviewed,
        processEnvironment(),
    };
    Parsed parsed = ControlCommandLine::parse(arguments, inputs);

    switch (parsed.kind) {
        case Parsed::Case::usage:
            return finish(Exchange::usageError(parsed.message, notify));
        case Parsed::Case::nothing:
            return 0;
        case Parsed::Case::help:
            return writeAll(STDOUT_FILENO, std::string(parsed.text) + '\n') ? 0 : unwritten(errno);
        case Parsed::Case::version:
            return writeAll(STDOUT_FILENO, Bundle::versionText(Bundle::runningToolInfo()) + '\n')
                       ? 0
                       : unwritten(errno);
        case Parsed::Case::run:
            break;
    }
    return exchange(parsed, inputs.environment, notify);
}

}  // namespace

int main(int argc, char** argv) {
    // Writes to a closed pipe fail with EPIPE instead of ending the process, so that a hook still
    // exits successfully and a subscription ends quietly when its reader leaves.
    ::signal(SIGPIPE, SIG_IGN);
    const bool notify = argc > 1 && Exchange::notifying(argv[1]);
    try {
        const int status = runTool(argc, argv, notify);
#ifdef TIRVEL_EXIT_WITHOUT_HANDLERS
        // Everything the run has to say is written by now, and never through stdio. What exit would
        // still do is run the C++ runtime's static destructors and the C library's clean-up, whose code
        // no run has touched before: a few page faults on every hook, a fortieth of a short run.
        ::_exit(status);
#else
        return status;
#endif
    } catch (const std::exception& error) {
        // Running out of memory on an enormous hook input must not fail the agent's tool call either.
        if (notify) {
            ::_exit(0);
        }
        fail(std::string("tirvelctl: ") + error.what(), 1);
    }
}
