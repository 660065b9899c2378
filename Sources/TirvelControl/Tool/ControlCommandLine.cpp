#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <array>
#include <set>
#include <utility>

namespace tirvel::ControlCommandLine {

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

// What a command word takes after it.
enum class Operand { none, workspace, options };

// One command word: what it runs, what follows it, its lines in the usage text and how long it waits
// for the application. A request command's word is the command's text on the wire; only help and
// version, which send nothing, name their own words.
struct CommandWord {
    Parsed::Case outcome;
    ControlRequest::Command command;  // run only
    Operand operand;
    std::string_view usage;
    // Seconds to wait for the application's answer; 0 waits for ever (a subscription).
    double readTimeout;
    std::array<std::string_view, 3> words;  // help and version only
};

constexpr auto commandWords = std::to_array<CommandWord>({
    {Parsed::Case::run,
     ControlRequest::Command::list,
     Operand::none,
     "  list [--json]        Every workspace; * marks the active one",
     10,
     {}},
    {Parsed::Case::run,
     ControlRequest::Command::current,
     Operand::none,
     "  current [--json]     The active workspace's name",
     10,
     {}},
    {Parsed::Case::run,
     ControlRequest::Command::switch_,
     Operand::workspace,
     "  switch <workspace>   Switch to a workspace, by name, the start of it, or - for the previous",
     10,
     {}},
    {Parsed::Case::run,
     ControlRequest::Command::launch,
     Operand::workspace,
     "  launch <workspace>   Open a workspace's apps and apply its layout",
     240,
     {}},
    {Parsed::Case::run,
     ControlRequest::Command::stop,
     Operand::workspace,
     "  stop <workspace>     End a workspace's terminal commands, close its windows, quit its apps",
     60,
     {}},
    {Parsed::Case::run,
     ControlRequest::Command::subscribe,
     Operand::none,
     "  subscribe            The active workspace, then each change, as JSON lines",
     0,
     {}},
    // A hook slows every tool call of the agent, so a busy application is not waited for.
    {Parsed::Case::run,
     ControlRequest::Command::notify,
     Operand::options,
     "  notify [options]     Mark the workspace of a folder as waiting for you\n"
     "    --agent <name>       claude, codex or cursor: reads the agent's hook input\n"
     "    --kind <kind>        needs-input (the default) or done\n"
     "    --cwd <folder>       The agent's folder (default: the current one)\n"
     "    --message <text>     Shown with the mark",
     1,
     {}},
    {Parsed::Case::help, {}, Operand::none, "  help                 This help", 0, {"help", "-h", "--help"}},
    {Parsed::Case::version,
     {},
     Operand::none,
     "  version              The version of Tirvel this command came with",
     0,
     {"version", "-v", "--version"}},
});

constexpr bool isWord(const CommandWord& row, std::string_view word) {
    if (row.outcome == Parsed::Case::run) {
        return name(row.command) == word;
    }
    for (std::string_view alias : row.words) {
        if (!alias.empty() && alias == word) {
            return true;
        }
    }
    return false;
}

constexpr const CommandWord* commandWord(std::string_view word) {
    for (const CommandWord& row : commandWords) {
        if (isWord(row, word)) {
            return &row;
        }
    }
    return nullptr;
}

// Every request command has exactly one row, so that its time-out is found by its command.
constexpr bool everyCommandOnce() {
    for (const auto command : enumeration::cases(controlCommands)) {
        int rows = 0;
        for (const CommandWord& row : commandWords) {
            rows += row.outcome == Parsed::Case::run && row.command == command ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}
static_assert(everyCommandOnce());

constexpr std::string_view usageHead =
    "Usage: tirvelctl <command> [options]\n"
    "\n"
    "Commands:\n";

constexpr std::size_t usageSize() {
    std::size_t size = usageHead.size();
    for (const CommandWord& row : commandWords) {
        size += row.usage.size() + 1;
    }
    return size - 1;
}

// The usage text, put together from the rows when the program is compiled.
constexpr std::array<char, usageSize()> usageText() {
    std::array<char, usageSize()> text{};
    std::size_t at = 0;
    auto append = [&](std::string_view part) {
        for (char c : part) {
            text[at++] = c;
        }
    };
    append(usageHead);
    for (const CommandWord& row : commandWords) {
        if (&row != &commandWords.front()) {
            append("\n");
        }
        append(row.usage);
    }
    return text;
}

constexpr std::array<char, usageSize()> usageChars = usageText();

}  // namespace

const std::string_view usage(usageChars.data(), usageChars.size());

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

    const CommandWord* row = commandWord(word);
    if (row == nullptr || row->operand != Operand::options) {
        if (!options.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + options.begin()->first);
        }
        if (!flags.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
        }
    }
    if (row == nullptr) {
        return Parsed::usage("Unknown command: " + word);
    }

    switch (row->outcome) {
        case Parsed::Case::help:
            return Parsed::help();
        case Parsed::Case::version:
            return Parsed::version();
        default:
            break;
    }
    ControlRequest request;
    request.command = row->command;
    switch (row->operand) {
        case Operand::none:
            if (!positional.empty()) {
                return Parsed::usage(word + " takes no workspace.");
            }
            return Parsed::run(std::move(request), format);
        case Operand::workspace: {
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
        case Operand::options:
            if (!flags.empty()) {
                return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
            }
            return notify(options, positional, inputs);
    }
    return Parsed::usage("Unknown command: " + word);
}

double readTimeout(ControlRequest::Command command) {
    for (const CommandWord& row : commandWords) {
        if (row.outcome == Parsed::Case::run && row.command == command) {
            return row.readTimeout;
        }
    }
    return 10;
}

}  // namespace tirvel::ControlCommandLine
