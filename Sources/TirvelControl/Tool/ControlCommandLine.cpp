#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <array>
#include <set>
#include <utility>

namespace tirvel::ControlCommandLine {

const std::string_view usage =
    "Usage: tirvelctl <command> [options]\n"
    "\n"
    "Commands:\n"
    "  list [--json]        Every workspace; * marks the active one\n"
    "  current [--json]     The active workspace's name\n"
    "  switch <workspace>   Switch to a workspace, by name, the start of it, or - for the previous\n"
    "  launch <workspace>   Open a workspace's apps and apply its layout\n"
    "  stop <workspace>     End a workspace's terminal commands, close its windows, quit its apps\n"
    "  subscribe            The active workspace, then each change, as JSON lines\n"
    "  notify [options]     Mark the workspace of a folder as waiting for you\n"
    "    --agent <name>       claude, codex or cursor: reads the agent's hook input\n"
    "    --kind <kind>        needs-input (the default) or done\n"
    "    --cwd <folder>       The agent's folder (default: the current one)\n"
    "    --message <text>     Shown with the mark\n"
    "  help                 This help\n"
    "  version              The version of Tirvel this command came with";

Parsed Parsed::run(ControlRequest request, Format format) {
    Parsed parsed;
    parsed.kind = Case::run;
    parsed.request = std::move(request);
    parsed.format = format;
    return parsed;
}

Parsed Parsed::usage(std::string message) {
    Parsed parsed;
    parsed.kind = Case::usage;
    parsed.message = std::move(message);
    return parsed;
}

Parsed Parsed::nothing() {
    return Parsed{};
}

Parsed Parsed::help() {
    Parsed parsed;
    parsed.kind = Case::help;
    return parsed;
}

Parsed Parsed::version() {
    Parsed parsed;
    parsed.kind = Case::version;
    return parsed;
}

namespace {

constexpr std::array<std::string_view, 4> valueOptions = {"--agent", "--kind", "--cwd", "--message"};

bool isValueOption(std::string_view argument) {
    for (std::string_view option : valueOptions) {
        if (argument == option) {
            return true;
        }
    }
    return false;
}

struct Command {
    std::string_view word;
    ControlRequest::Command command;
    bool takesWorkspace;
};

constexpr std::array<Command, 6> requestCommands = {{
    {"list", ControlRequest::Command::list, false},
    {"current", ControlRequest::Command::current, false},
    {"subscribe", ControlRequest::Command::subscribe, false},
    {"switch", ControlRequest::Command::switch_, true},
    {"launch", ControlRequest::Command::launch, true},
    {"stop", ControlRequest::Command::stop, true},
}};

}  // namespace

Parsed parse(const std::vector<std::string>& arguments, const Inputs& inputs) {
    if (arguments.empty()) {
        return Parsed::usage("");
    }
    const std::string& word = arguments.front();

    // Ordered containers, so that an error names the smallest offending option.
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (isValueOption(argument)) {
            if (index + 1 == arguments.size()) {
                return Parsed::usage(argument + " needs a value.");
            }
            options[argument] = arguments[++index];
        } else if (argument.starts_with("--")) {
            flags.insert(argument);
        } else {
            positional.push_back(argument);
        }
    }
    const Format format = flags.erase("--json") > 0 ? Format::json : Format::text;

    if (word != "notify") {
        if (!options.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + options.begin()->first);
        }
        if (!flags.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
        }
    }

    if (word == "help" || word == "-h" || word == "--help") {
        return Parsed::help();
    }
    if (word == "version" || word == "-v" || word == "--version") {
        return Parsed::version();
    }
    for (const Command& command : requestCommands) {
        if (word != command.word) {
            continue;
        }
        ControlRequest request;
        request.command = command.command;
        if (!command.takesWorkspace) {
            if (!positional.empty()) {
                return Parsed::usage(word + " takes no workspace.");
            }
            return Parsed::run(std::move(request), format);
        }
        // Words that are all empty name nothing, although joining them gives spaces.
        bool allEmpty = true;
        std::string workspace;
        for (const std::string& part : positional) {
            if (&part != &positional.front()) {
                workspace += ' ';
            }
            workspace += part;
            allEmpty = allEmpty && part.empty();
        }
        if (allEmpty) {
            return Parsed::usage(word + " needs a workspace.");
        }
        request.workspace = std::move(workspace);
        return Parsed::run(std::move(request), format);
    }
    if (word == "notify") {
        if (!flags.empty()) {
            return Parsed::usage("Unknown option for notify: " + *flags.begin());
        }
        return notify(options, positional, inputs);
    }
    return Parsed::usage("Unknown command: " + word);
}

double readTimeout(ControlRequest::Command command) {
    switch (command) {
        case ControlRequest::Command::list:
        case ControlRequest::Command::current:
        case ControlRequest::Command::switch_:
            return 10;
        case ControlRequest::Command::launch:
            return 240;
        case ControlRequest::Command::stop:
            return 60;
        case ControlRequest::Command::subscribe:
            return 0;
        case ControlRequest::Command::notify:
            // A hook slows every tool call of the agent, so a busy application is not waited for.
            return 1;
    }
    return 10;
}

}  // namespace tirvel::ControlCommandLine
