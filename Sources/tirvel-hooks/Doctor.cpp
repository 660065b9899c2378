// tirvel-hooks doctor: whether Tirvel answers on the socket tirvelctl would use, what the folder
// map makes of the current folder, and whether each agent will run the hooks.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "HooksInternal.hpp"
#include "TirvelControl/Protocol/ControlConnection.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/FolderMap.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

namespace tirvel::hooks::detail {

namespace {

// The doctor's report: a line per check, "ok: " for what holds and "fix: " with what to do.
class Report {
public:
    // Of the three kinds of line, fix is the one that also changes the outcome: ok and skip add
    // text and leave failed_ alone.
    void ok(const std::string& text) { out_ += "ok: " + text + "\n"; }
    void fix(const std::string& text) {
        out_ += "fix: " + text + "\n";
        // Stays set for the rest of the report, and doctor returns 1 because of it. An agent
        // passed over with a skip line therefore leaves the exit status as it was.
        failed_ = true;
    }
    void skip(const std::string& text) { out_ += "skip: " + text + "\n"; }
    const std::string& text() const { return out_; }
    bool failed() const { return failed_; }

private:
    std::string out_;
    bool failed_ = false;
};

// Hands on just the variable that can name the socket. A variable that is set but empty still gets
// an entry, so contains("TIRVEL_SOCKET") in checkSocket asks whether it is set, not whether it
// holds a path.
std::map<std::string, std::string> toolEnvironment() {
    std::map<std::string, std::string> environment;
    if (const char* socket = std::getenv("TIRVEL_SOCKET")) {
        environment["TIRVEL_SOCKET"] = socket;
    }
    return environment;
}

// The socket the tool would use, and whether an application of this user answers there.
void checkSocket(Report& report, const Context& context) {
    const std::string tool = context.tool;
    // Looks for the application bundle around the tool in the context, not around tirvel-hooks, so
    // the candidates fit the tool that the hooks run. Without a bundle or without the key it gives
    // nothing.
    auto bundleIdentifier = [&tool]() -> std::optional<std::string> {
        std::optional<Bundle::Info> info =
            Bundle::enclosingAppInfo(tool.empty() ? std::nullopt : std::optional(tool));
        return info ? info->string("CFBundleIdentifier") : std::nullopt;
    };
    const auto environment = toolEnvironment();
    const std::vector<std::string> candidates = ControlConnection::socketPaths(environment, bundleIdentifier);
    const std::string where = environment.contains("TIRVEL_SOCKET") ? " (from TIRVEL_SOCKET)" : "";
    constexpr double timeout = 2.0;
    // Each candidate's problem, and what to do about it: only a socket where nothing listens is
    // mended by starting Tirvel.
    std::vector<std::string> problems;
    std::vector<std::string> advice;
    // Keeps a problem for each candidate but each piece of advice once: two sockets where nothing
    // listens give two problems and a single "start Tirvel". An empty `what` records a problem
    // without advice.
    auto problem = [&](std::string text, std::string what) {
        problems.push_back(std::move(text));
        if (!what.empty() && std::find(advice.begin(), advice.end(), what) == advice.end()) {
            advice.push_back(std::move(what));
        }
    };
    const bool fromVariable = environment.contains("TIRVEL_SOCKET");
    for (const std::string& path : candidates) {
        const std::string shownPath = shown(context, path);
        auto connected = UnixSocket::connect(path, timeout);
        if (!connected) {
            const auto code = connected.error().code();
            struct stat status {};
            // Tested before the file is looked at: a path over the socket limit can still name an
            // existing file, and the stat branch could then blame the file instead of the length.
            if (connected.error().kind == UnixSocket::Failure::Case::pathTooLong) {
                problem(shownPath + ": the path is " + std::to_string(path.size()) +
                            " bytes long, and a socket's path can be at most " +
                            std::to_string(platform::socketPathLimit) + " bytes",
                        fromVariable ? "set TIRVEL_SOCKET to a shorter path"
                                     : "give the socket a shorter path with TIRVEL_SOCKET");
            } else if (::stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
                // stat follows links, so a link to a socket does not come here, while a link to a
                // folder is called a folder.
                const std::string what =
                    S_ISDIR(status.st_mode)   ? "a folder"
                    : S_ISREG(status.st_mode) ? "a regular file"
                    : S_ISFIFO(status.st_mode)
                        ? "a FIFO"
                        : (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device" : "a file");
                problem(shownPath + ": " + what + " is there, not a socket",
                        fromVariable ? "point TIRVEL_SOCKET at Tirvel's socket"
                                     : "move it away and start Tirvel");
            } else if (code && (*code == ENOENT || *code == ECONNREFUSED)) {
                // ENOENT means there is no file at the path, ECONNREFUSED that a socket file is
                // there without a listener, as after a program that ended without removing it.
                // Starting the application is the advice for both.
                problem(shownPath + ": nothing listens there", "start Tirvel");
            } else {
                problem(shownPath + ": " + text::visible(connected.error().description()), "");
            }
            continue;
        }
        const ControlConnection::Socket socket(*connected);
        if (!UnixSocket::peerIsCurrentUser(socket.fd())) {
            // Recorded without advice, and the loop goes on, since a later candidate may still
            // belong to this user. The test comes before the request, so no request goes to
            // another user's program.
            problems.push_back(shownPath +
                               ": a program of another user listens there, which tirvelctl refuses");
            continue;
        }
        // OpenSSH serves a socket forwarded with -R or RemoteForward itself; the application is at
        // the far end of the connection.
        const std::optional<std::string> peer = platform::peerProcessName(socket.fd());
        // A prefix is compared, so a process called sshd-session counts as well. When the name
        // cannot be had, the socket is treated as a local one.
        const bool forwarded = peer && peer->starts_with("sshd");
        ControlRequest request;
        request.command = ControlRequest::Command::current;
        // Reduced to whether the exchange succeeded. What the reply says is not looked at here,
        // because the check is about being answered at all.
        const bool answered = ControlConnection::ask(socket, request).ok();
        const std::string through = forwarded ? ", a socket forwarded over SSH" : "";
        if (answered) {
            report.ok("Tirvel answers on " + shownPath + where + through);
            return;
        }
        if (forwarded) {
            report.fix("socket " + shownPath + where + through +
                       ": nothing answers at the far end; start Tirvel on the computer you connected from, "
                       "and check that the forward names its socket");
            return;
        }
        // tirvelctl takes the first socket that accepts, so a later one is never reached.
        report.fix("socket " + shownPath + where +
                   ": a program accepts connections there but gives no answer that Tirvel would; quit it "
                   "and start Tirvel");
        return;
    }
    // Reached when no candidate led to a program of this user. Problems come first and advice
    // after, joined by "; ", such as "no Tirvel answers: A: nothing listens there; B: nothing
    // listens there; start Tirvel".
    std::string text = "no Tirvel answers" + where + ": ";
    for (std::size_t index = 0; index < problems.size(); ++index) {
        text += (index == 0 ? "" : "; ") + problems[index];
    }
    for (const std::string& what : advice) {
        text += "; " + what;
    }
    report.fix(text);
}

// The folder map of an agent on another machine, and what it makes of the current folder.
void checkFolderMap(Report& report) {
    // The name goes through a std::string to get the null-terminated text that getenv needs. An
    // unset and an empty variable are treated alike: there is no map, and the report gets no line
    // about it.
    const char* value = std::getenv(std::string(FolderMap::variable).c_str());
    if (value == nullptr || *value == '\0') {
        return;
    }
    const std::string name(FolderMap::variable);
    const auto map = FolderMap::parse(value);
    if (!map) {
        // The error counts pairs from 0 and a person counts from 1: a mistake in the first pair
        // has index 0 and is reported as "pair 1".
        const std::string pair = "pair " + std::to_string(map.error().pair + 1);
        std::string why;
        switch (map.error().kind) {
            case FolderMap::Problem::Kind::noEquals:
                why = " has no \"=\" between the remote and the local folder";
                break;
            case FolderMap::Problem::Kind::notAbsolute:
                why = " names a folder that does not begin with \"/\"";
                break;
            case FolderMap::Problem::Kind::duplicate:
                why = " repeats a remote folder";
                break;
        }
        report.fix(name + ": " + pair + why + ", so tirvelctl maps no folder; write remote=local pairs " +
                   "separated by \":\", such as /home/me/src=/Users/me/src");
        return;
    }
    const std::string here = files::currentDirectory();
    if (const FolderMap::Pair* pair = map->matching(here)) {
        report.ok(name + ": " + shown(here) + " is sent as " + shown(map->map(here)) + " (" +
                  shown(pair->remote + "=" + pair->local) + ")");
    } else {
        // A folder outside the map is no mistake, as it is sent unchanged, so this is an ok line
        // and does not fail the run.
        report.ok(name + ": no pair maps " + shown(here) + ", which is sent as it is");
    }
}

void checkAgent(Report& report, const Invocation& invocation, const Context& context, Agent agent,
                bool named) {
    const AgentHookFile file = fileOf(context, agent);
    const std::string name(agent.rawValue());
    if (!file.isSetUp()) {
        const std::string text = name + ": there is no folder " + shownFolder(file);
        if (named) {
            report.fix(text + "; is " + std::string(agent.title()) + " installed?");
        } else {
            report.skip(text + " (" + std::string(agent.title()) + " is not set up)");
        }
        return;
    }
    // The edit that add would make is asked for to get at its `before` text, and to hear of a file
    // that add could not work with. Nothing of the edit is applied here.
    auto edit = file.adding(context.tool);
    if (!edit) {
        report.fix(name + ": " + describe(context, file, edit.error()));
        return;
    }
    const auto handlers = AgentHooks::handlers(edit->before, agent);
    // Settled before the state is computed, because the state compares the entries with this tool.
    // Judged by the default, hooks added on purpose with another --tool would count as outdated.
    const std::string judged = judgedTool(invocation, context, handlers);
    const std::string again = addAdvice(agent, judged, context);
    auto state = AgentHooks::state(edit->before, agent, judged);
    if (!state) {
        report.fix(name + ": " + describe(context, file, AgentHookFile::Error(state.error())));
        return;
    }
    const std::string running = judged == context.tool ? "" : " (they run " + shown(judged) + ")";
    switch (*state) {
        case AgentHooks::State::absent:
            report.fix(name + ": no hooks in " + shownPath(file) + "; " + again);
            return;
        case AgentHooks::State::outdated:
            report.fix(name + ": the hooks in " + shownPath(file) + running +
                       " differ from what add would write (another tirvelctl, or an event missing); " +
                       again);
            // There is no return here, unlike for absent hooks: outdated entries may also name a
            // program that is gone, and the checks below still apply to them.
            break;
        case AgentHooks::State::added:
            report.ok(name + ": hooks added in " + shownPath(file) + running);
            break;
    }
    const auto broken = brokenPrograms(handlers);
    for (const auto& [program, problem] : broken) {
        report.fix(
            name + ": the hooks run " + shown(program) +
            (problem == Program::missing ? ", which does not exist" : ", which is not an executable file") +
            "; " + again + " (with --tool <path> when tirvelctl is elsewhere)");
    }
    if (broken.empty()) {
        // Several hooks can run the same program; the set gives it one line instead of one per
        // hook.
        std::set<std::string> programs;
        for (const AgentHooks::Handler& handler : handlers) {
            programs.insert(handler.program());
        }
        for (const std::string& program : programs) {
            if (!program.empty()) {
                report.ok(name + ": " + shown(program) + " is executable");
            }
        }
    }
    if (agent == Agent::codex) {
        const Review review = codexReview(context, file, handlers);
        const std::string count =
            std::to_string(review.unreviewed) + " of " + std::to_string(review.handlers);
        // The order matters. Without a readable config.toml the counts mean nothing, and a hook
        // without a review is skipped by Codex whether or not others are turned off, so the first
        // obstacle is the one told.
        if (review.unknown) {
            report.fix(name + ": cannot tell whether Codex has a review of the hooks: " + *review.unknown +
                       "; mend the file");
        } else if (review.unreviewed > 0) {
            report.fix(name + ": " + count + " hooks not yet reviewed in Codex, which skips them; " +
                       std::string(reviewAdvice));
        } else if (!review.disabled.empty()) {
            std::string hooks;
            for (std::size_t index = 0; index < review.disabled.size(); ++index) {
                hooks += (index == 0 ? "" : ", ") + shown(review.disabled[index]);
            }
            report.fix(name + ": " + (review.disabled.size() == 1 ? "the hook " : "the hooks ") + hooks +
                       (review.disabled.size() == 1 ? " is" : " are") +
                       " turned off in Codex; type /hooks in codex and turn " +
                       (review.disabled.size() == 1 ? "it" : "them") + " on");
        } else {
            report.ok(name +
                      ": Codex has a review of every hook (a hook changed since is reviewed again at "
                      "codex's start)");
        }
    }
}

}  // namespace

int doctor(const Invocation& invocation, const Context& context, std::string& out) {
    Report report;
    checkSocket(report, context);
    checkFolderMap(report);
    const bool named = !invocation.agents.empty();
    const std::vector<Agent> agents =
        named ? invocation.agents
              : std::vector<Agent>(AgentHooks::allCases.begin(), AgentHooks::allCases.end());
    for (Agent agent : agents) {
        // The last argument decides between fix and skip for an agent without a folder. After
        // "doctor claude all" a missing Claude folder is a fix and a missing Codex folder a skip;
        // after plain "doctor" both are skips.
        checkAgent(report, invocation, context, agent, named && !onlyThroughAll(invocation, agent));
    }
    out.append(report.text());
    return report.failed() ? 1 : 0;
}

}  // namespace tirvel::hooks::detail
