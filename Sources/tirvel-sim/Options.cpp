/*
 * Turns the command line into an Invocation and words the messages about sockets and policies.
 * parseArguments reads from left to right into one result and stops at the first error or at a
 * request for help or version. number is the strict integer reader behind both --delay and
 * parseChoices, and the terminal interview uses parseChoices for typed answers too. choicesText
 * writes the same format that parseChoices reads.
 */
#include "Simulator.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "TirvelControl/Services/Spelling.hpp"

namespace tirvel::sim {

// This text is separate from the lists and branches in parseArguments, so a new option or a
// changed default has to be entered in both. The short forms -h and -v are accepted without being
// listed.
const std::string_view usage =
    "Usage: tirvel-sim [options]\n"
    "\n"
    "Stands in for the Tirvel application: serves workspaces and answers tirvelctl on a control socket\n"
    "until it is interrupted.\n"
    "\n"
    "Options:\n"
    "  --socket <path>        Where to listen (default: the Tirvel application's own socket)\n"
    "  --workspaces <file>    The workspaces to serve, a JSON list (default: the built-in sample)\n"
    "  --log <file>           Append every request line received to this file\n"
    "  --permission <policy>  How permission requests are answered: allow, deny, or ask on this\n"
    "                         terminal (default: ask when run in the foreground of a terminal,\n"
    "                         else give no decision, so that the agent asks you itself)\n"
    "  --choices <answers>    Option indices per question, such as 0;1,2 (default: the first option\n"
    "                         of every question)\n"
    "  --plan <approval>      How an allowed plan is approved: manual (the default) or auto\n"
    "  --delay <ms>           Wait this long before answering a permission request\n"
    "  --detach               Serve in the background: return once the socket accepts connections,\n"
    "                         with the server's process id on standard output\n"
    "  --help                 This help\n"
    "  --version              The version of Tirvel this stand-in came with\n";

namespace {

// A day is far beyond any wait a test or a tour wants, and keeps the deadline arithmetic in range.
constexpr std::int64_t longestDelay = 24 * 60 * 60 * 1000;

// Reads a whole decimal number from 0 to limit, or returns nothing. Signs are refused up front, so
// a result is never negative; Interview relies on that when it casts an index to an unsigned type.
std::optional<std::int64_t> number(std::string_view text, std::int64_t limit) {
    std::int64_t value = 0;
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end check refuses "5ms".
    // A number beyond 64 bits comes back as an error, not as a wrapped value. With the limit
    // 86400000, that number itself passes and 86400001 does not.
    if (error != std::errc() || end != text.data() + text.size() || value > limit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Asking needs somebody at a terminal. Without one the request gets no decision, instead of being
// allowed or denied unasked.
Policy defaultPolicy(bool interactive) {
    return interactive ? Policy::ask : Policy::none;
}

// Compares the paths as text after normalizing them, so "/run/x/../app.sock" matches
// "/run/app.sock". The file system is not consulted, so the socket need not exist yet.
bool isApplicationSocket(std::string_view socket, const std::vector<std::string>& applicationSockets) {
    const auto normal = std::filesystem::path(socket).lexically_normal();
    return std::any_of(applicationSockets.begin(), applicationSockets.end(), [&](const std::string& own) {
        return std::filesystem::path(own).lexically_normal() == normal;
    });
}

// Each policy fills in the second half of one sentence, so its text starts in lower case and
// leaves the full stop to the return.
std::string applicationSocketWarning(Policy policy) {
    std::string_view answers;
    switch (policy) {
        case Policy::allow:
            answers = "every one of their permission requests is allowed without asking you";
            break;
        case Policy::deny:
            answers = "every one of their permission requests is denied";
            break;
        case Policy::ask:
            answers = "their permission requests are asked here";
            break;
        case Policy::none:
            answers = "their permission requests get no decision, so that they ask you themselves";
            break;
    }
    return "Warning: this is the Tirvel application's own socket; the hooks of real agents reach this "
           "stand-in, and " +
           std::string(answers) + ".";
}

// Goes from the most telling cause to the least: a live server on the socket, then something at
// the path that is not a socket, then the failure's own description.
std::string listenFailure(const std::string& socket, const UnixSocket::Failure& failure) {
    const std::string start = "cannot listen on " + printable(socket) + ": ";
    if (failure.kind == UnixSocket::Failure::Case::served) {
        return start + "another application is serving that socket";
    }
    // Only a stale socket is ever replaced, so anything else at the path stays and the bind fails
    // with "Address already in use", which sends the user looking for another server.
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link is named as one even if it leads to a
    // socket. A path that is too long skips this check, so that its length is what gets reported.
    // If lstat fails, the description below is used.
    if (failure.kind != UnixSocket::Failure::Case::pathTooLong && ::lstat(socket.c_str(), &status) == 0 &&
        !S_ISSOCK(status.st_mode)) {
        const std::string_view what = S_ISDIR(status.st_mode)   ? "a folder"
                                      : S_ISLNK(status.st_mode) ? "a symbolic link"
                                      : S_ISREG(status.st_mode) ? "a regular file"
                                                                : "a file";
        return start + "the path is " + std::string(what) + ", not a socket; it is left as it is";
    }
    return start + printable(failure.description());
}

// Splits at semicolons into a group per question and at commas into indices: "0;1,2" gives {0} and
// {1, 2}. An empty group stands for a question without a choice, so ";1" gives {} and {1}, and an
// empty text gives a single empty group. A successful result therefore has at least one group,
// which Interview relies on when it takes the front. One bad index refuses the whole text.
std::optional<Choices> parseChoices(std::string_view text) {
    Choices choices;
    for (;;) {
        auto semicolon = text.find(';');
        std::string_view group = text.substr(0, semicolon);
        // The reference stays good for this round only, since the next emplace_back may move the
        // groups.
        std::vector<std::int64_t>& indices = choices.emplace_back();
        if (!group.empty()) {
            for (;;) {
                auto comma = group.find(',');
                // How many options a question has is not known here, so an index is bounded only
                // by the 64-bit range.
                auto index = number(group.substr(0, comma), std::numeric_limits<std::int64_t>::max());
                if (!index) {
                    return std::nullopt;
                }
                indices.push_back(*index);
                if (comma == std::string_view::npos) {
                    break;
                }
                // After a trailing comma the group is empty and number refuses it, so "0," is an
                // error and not {0}.
                group.remove_prefix(comma + 1);
            }
        }
        if (semicolon == std::string_view::npos) {
            return choices;
        }
        text.remove_prefix(semicolon + 1);
    }
}

// Joins indices with commas and questions with semicolons, so {0} and {1, 2} become "0;1,2". A
// question without a choice keeps its empty place, and the later ones stay at their positions.
std::string choicesText(const Choices& choices) {
    std::string text;
    for (std::size_t question = 0; question < choices.size(); ++question) {
        if (question > 0) {
            text += ';';
        }
        for (std::size_t index = 0; index < choices[question].size(); ++index) {
            if (index > 0) {
                text += ',';
            }
            text += std::to_string(choices[question][index]);
        }
    }
    return text;
}

// Since reading stops at the first thing that settles the outcome, "--help --bad" shows the help
// while "--bad --help" is an error. When an option is repeated, the last value counts.
Invocation parseArguments(const std::vector<std::string>& arguments,
                          const std::function<std::string()>& defaultSocket) {
    Invocation result;
    // The result is returned with the options read so far still in it, so a caller has to look at
    // kind before using them.
    auto fail = [&](std::string message) {
        result.kind = Invocation::Case::usage;
        result.message = std::move(message);
        return result;
    };
    static constexpr std::string_view valued[] = {"--socket",  "--workspaces", "--log",  "--permission",
                                                  "--choices", "--plan",       "--delay"};
    static constexpr std::string_view words[] = {"help", "version"};
    auto suggestion = [](std::string_view typed, std::vector<std::string_view> candidates) {
        const auto closest = spelling::closest(typed, candidates);
        return closest ? "; did you mean '" + std::string(*closest) + "'?" : std::string();
    };
    // The words tirvelctl and tirvel-hooks take for help and version, in place of every option.
    if (!arguments.empty() && (arguments[0] == words[0] || arguments[0] == words[1])) {
        // A word in first place replaces all options, so "help --log x" is refused instead of
        // being half obeyed.
        if (arguments.size() > 1) {
            return fail(arguments[0] + " takes no arguments");
        }
        result.kind = arguments[0] == words[0] ? Invocation::Case::help : Invocation::Case::version;
        return result;
    }
    std::optional<std::string> socket;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string_view argument = arguments[at];
        if (argument == "--help" || argument == "-h") {
            result.kind = Invocation::Case::help;
            return result;
        }
        if (argument == "--version" || argument == "-v") {
            result.kind = Invocation::Case::version;
            return result;
        }
        if (argument == "--detach") {
            result.options.detach = true;
            continue;
        }
        // Both "--log file" and "--log=file" are understood. The split is at the first "=", so
        // "--log=a=b" has the value "a=b", and "--log=" has an empty value and does not take the
        // next argument.
        std::string_view option = argument;
        std::optional<std::string_view> inlineValue;
        if (auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            option = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        bool known = false;
        for (auto name : valued) {
            known = known || option == name;
        }
        if (!known) {
            // These options were handled above in their bare form, so one that gets here came with
            // "=" and a value.
            if (option == "--help" || option == "--version" || option == "--detach") {
                return fail(std::string(option) + " takes no value");
            }
            if (!argument.starts_with("-")) {
                // Only the first word could have meant help or version.
                return fail("unexpected argument '" + std::string(argument) + "'" +
                            (at == 0 ? suggestion(argument, {std::begin(words), std::end(words)}) : ""));
            }
            std::vector<std::string_view> options(std::begin(valued), std::end(valued));
            options.insert(options.end(), {"--detach", "--help", "--version"});
            // The value after "=" stays out of the message: it may be a long path, or anything at all.
            return fail("unknown option '" + std::string(option) + "'" + suggestion(option, options));
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (at + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like: "--log --help" names a log
            // file "--help". Advancing at keeps the loop from reading it again as an option.
            value = arguments[++at];
        } else {
            return fail(std::string(option) + " needs a value");
        }
        Options& options = result.options;
        if (option == "--socket") {
            if (value.empty()) {
                return fail("--socket needs a path");
            }
            socket = value;
        } else if (option == "--workspaces") {
            options.workspaces = value;
        } else if (option == "--log") {
            options.log = value;
        } else if (option == "--permission") {
            // Policy::none has no word of its own, so "--permission none" is refused.
            if (value == "allow") {
                options.permission = Policy::allow;
            } else if (value == "deny") {
                options.permission = Policy::deny;
            } else if (value == "ask") {
                options.permission = Policy::ask;
            } else {
                return fail("--permission is allow, deny or ask, not '" + value + "'");
            }
        } else if (option == "--choices") {
            options.choices = parseChoices(value);
            if (!options.choices) {
                return fail("--choices takes option indices such as 0;1,2, not '" + value + "'");
            }
        } else if (option == "--plan") {
            if (value == "auto") {
                options.plan = PlanApproval::auto_;
            } else if (value == "manual") {
                options.plan = PlanApproval::manual;
            } else {
                return fail("--plan is auto or manual, not '" + value + "'");
            }
        } else {
            // The check against valued leaves only --delay for this last branch. A new entry in
            // that list needs a branch above, or its value would be read as a delay.
            auto milliseconds = number(value, longestDelay);
            if (!milliseconds) {
                return fail("--delay takes milliseconds from 0 to " + std::to_string(longestDelay) +
                            ", not '" + value + "'");
            }
            options.delay = std::chrono::milliseconds(*milliseconds);
        }
    }
    // A detached server runs in a session of its own, with no terminal to ask on.
    if (result.options.detach && result.options.permission == Policy::ask) {
        // Checked after the loop, so that the two options are refused together in either order.
        return fail("--permission ask needs a terminal, which --detach leaves behind");
    }
    // Resolved last, so that defaultSocket is not called for a refused command line, for help or
    // version, or when --socket gave a path.
    result.options.socket = socket ? *socket : defaultSocket();
    return result;
}

}  // namespace tirvel::sim
