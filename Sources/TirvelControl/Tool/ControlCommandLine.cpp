/*
 * Turns the tool's words into a Parsed value that says what to do next: run a request, print help
 * or the version, or report a usage error. One compile-time table of command words drives
 * everything: parse looks up its rows, the usage text is joined from them, and commandHelp and
 * readTimeout read single fields. parse sorts the words after the command without regard to which
 * command it is, and only then looks up the row and checks what that row allows. Apart from the
 * notify command, whose options go on to notify(), the whole decision is made here, and errors
 * come back as values.
 */
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <array>
#include <set>
#include <utility>

namespace tirvel::ControlCommandLine {

// Fills only the fields a request needs; the others keep the defaults of Parsed.
Parsed Parsed::run(ControlRequest request, Format format, bool follow) {
    Parsed parsed;
    parsed.kind = Case::run;
    parsed.request = std::move(request);
    parsed.format = format;
    parsed.follow = follow;
    return parsed;
}

// The message may be empty: parse gives an empty one when there is no command word to complain
// about.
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
    // The namespace has to be spelled out, because inside a member of Parsed a plain `usage` finds
    // the static function and not the text.
    return help(ControlCommandLine::usage);
}

// The texts passed from this file have static storage, so they outlive the result.
Parsed Parsed::help(std::string_view text) {
    Parsed parsed;
    parsed.kind = Case::help;
    parsed.text = text;
    return parsed;
}

Parsed Parsed::version() {
    Parsed parsed;
    parsed.kind = Case::version;
    return parsed;
}

namespace {

// Options that take the next word as their value. One that is missing here would be read as a
// flag, and its value would end up among the positional words.
constexpr std::array<std::string_view, 4> valueOptions = {"--agent", "--kind", "--cwd", "--message"};

// Compares the whole word, so "--kind=done" does not match; parse cuts off the name before it
// asks.
bool isValueOption(std::string_view argument) {
    for (std::string_view option : valueOptions) {
        if (argument == option) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view jsonFlag = "--json";
constexpr std::string_view helpFlag = "--help";
constexpr std::string_view followFlag = "--follow";

// The flags the tool knows, which are on or off.
bool takesNoValue(std::string_view name) {
    return name == jsonFlag || name == helpFlag || name == followFlag;
}

// What a command word takes after it.
enum class Operand { none, workspace, options };

// One command word: what it runs, what follows it, its lines in the usage text, its own help, and how
// long it waits for the application. A request command's word is the command's text on the wire; only
// help and version, which send nothing, name their own words.
struct CommandWord {
    Parsed::Case outcome;
    // The help and version rows hold {} here, which may equal a real command, so a search by
    // command has to test outcome first.
    ControlRequest::Command command;  // run only
    // Decides in parse whether positional words are refused, joined into a name or handed on, and
    // whether value options are accepted.
    Operand operand;
    std::string_view usage;
    // What "<word> --help" prints: the command's form, its options and their values, an example.
    std::string_view help;
    // Seconds to wait for the application's answer; 0 waits for ever (a subscription).
    double readTimeout;
    std::array<std::string_view, 3> words = {};  // help and version only
    // Where this is false, parse leaves --follow among the flags, and it is then reported as an
    // unknown option.
    bool follows = false;                        // takes --follow
};

// The order of the rows is the order of the usage text. A usage entry ends without a newline,
// since usageText puts one between rows.
constexpr auto commandWords = std::to_array<CommandWord>({
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::list,
     .operand = Operand::none,
     .usage = "  list [--json]        Every workspace; * marks the active one",
     .help = "Usage: tirvelctl list [--json]\n"
             "\n"
             "Every workspace, a line each: its name, its windows and its shortcut; * marks the active one.\n"
             "\n"
             "Options:\n"
             "  --json     The whole answer as one JSON object\n"
             "  --help     This help\n"
             "\n"
             "Example:\n"
             "  tirvelctl list --json | jq -r '.workspaces[].name'",
     .readTimeout = 10},
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::current,
     .operand = Operand::none,
     .usage = "  current [--json]     The active workspace's name",
     .help = "Usage: tirvelctl current [--json]\n"
             "\n"
             "The active workspace's name.\n"
             "\n"
             "Options:\n"
             "  --json     The whole answer as one JSON object\n"
             "  --help     This help\n"
             "\n"
             "Example:\n"
             "  tirvelctl current --json | jq -r '.workspace.name'",
     .readTimeout = 10},
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::switch_,
     .operand = Operand::workspace,
     .usage = "  switch <workspace>   Switch to a workspace, by name, the start of it, or - for the previous",
     .help = "Usage: tirvelctl switch [--json] [--] <workspace>\n"
             "\n"
             "Switch to a workspace, by name, the start of it, or - for the previous. The words after\n"
             "the command are joined by single spaces; after --, words that begin with - are names too.\n"
             "\n"
             "Options:\n"
             "  --json     The whole answer as one JSON object\n"
             "  --help     This help\n"
             "\n"
             "Examples:\n"
             "  tirvelctl switch Mail\n"
             "  tirvelctl switch -- --scratch",
     .readTimeout = 10},
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::launch,
     .operand = Operand::workspace,
     .usage = "  launch <workspace>   Open a workspace's apps and apply its layout",
     .help = "Usage: tirvelctl launch [--json] [--] <workspace>\n"
             "\n"
             "Open a workspace's apps and apply its layout; the workspace as for switch.\n"
             "\n"
             "Options:\n"
             "  --json     The whole answer as one JSON object\n"
             "  --help     This help\n"
             "\n"
             "Example:\n"
             "  tirvelctl launch Research",
     .readTimeout = 240},
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::stop,
     .operand = Operand::workspace,
     .usage = "  stop <workspace>     End a workspace's terminal commands, close its windows, quit its apps",
     .help = "Usage: tirvelctl stop [--json] [--] <workspace>\n"
             "\n"
             "End a workspace's terminal commands, close its windows, quit its apps; the workspace as\n"
             "for switch.\n"
             "\n"
             "Options:\n"
             "  --json     The whole answer as one JSON object\n"
             "  --help     This help\n"
             "\n"
             "Example:\n"
             "  tirvelctl stop Research",
     .readTimeout = 60},
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::subscribe,
     .operand = Operand::none,
     .usage = "  subscribe            The active workspace, then each change, as JSON lines",
     .help = "Usage: tirvelctl subscribe [--follow]\n"
             "\n"
             "The active workspace, then each change, as JSON lines. Ends with exit status 3 when\n"
             "Tirvel quits.\n"
             "\n"
             "Options:\n"
             "  --follow   Wait for Tirvel while it is not running, and whenever it comes back go on\n"
             "             with the active workspace again, then each change; never ends by itself\n"
             "  --help     This help\n"
             "\n"
             "Example:\n"
             "  tirvelctl subscribe --follow | jq --unbuffered -r 'select(.event == \"workspace\") | "
             ".workspace.name'",
     .readTimeout = 0,
     .follows = true},
    // A hook slows every tool call of the agent, so a busy application is not waited for.
    {.outcome = Parsed::Case::run,
     .command = ControlRequest::Command::notify,
     .operand = Operand::options,
     .usage = "  notify [options]     Mark the workspace of a folder as waiting for you\n"
              "    --agent <name>       claude, codex or cursor: reads the agent's hook input\n"
              "    --kind <kind>        needs-input (the default) or done\n"
              "    --cwd <folder>       The agent's folder (default: the current one)\n"
              "    --message <text>     Shown with the mark",
     .help = "Usage: tirvelctl notify [options]\n"
             "\n"
             "Mark the workspace of a folder as waiting for you. An agent's hook adds --agent: the\n"
             "agent's hook input is then read from standard input. Always exits with status 0, so\n"
             "that a hook never disturbs its agent.\n"
             "\n"
             "Options:\n"
             "  --agent <name>     claude, codex or cursor: reads the agent's hook input\n"
             "  --kind <kind>      needs-input (the default) or done\n"
             "  --cwd <folder>     The agent's folder (default: the current one)\n"
             "  --message <text>   Shown with the mark\n"
             "  --help             This help\n"
             "\n"
             "An option's value is the next word, or follows an = (--kind=done).\n"
             "\n"
             "Examples:\n"
             "  tirvelctl notify --kind done --message 'The build is done'\n"
             "  tirvelctl notify --agent claude",
     .readTimeout = 1},
    {.outcome = Parsed::Case::help,
     .command = {},
     .operand = Operand::none,
     .usage = "  help                 This help",
     .help = "Usage: tirvelctl help\n"
             "       tirvelctl <command> --help\n"
             "\n"
             "The commands, or one command's options and an example.\n"
             "\n"
             "Example:\n"
             "  tirvelctl subscribe --help",
     .readTimeout = 0,
     .words = {"help", "-h", "--help"}},
    {.outcome = Parsed::Case::version,
     .command = {},
     .operand = Operand::none,
     .usage = "  version              The version of Tirvel this command came with",
     .help = "Usage: tirvelctl version\n"
             "\n"
             "The version of Tirvel this command came with.\n"
             "\n"
             "Example:\n"
             "  tirvelctl version",
     .readTimeout = 0,
     .words = {"version", "-v", "--version"}},
});

// A request row is matched by its wire name, so what is typed and what is sent cannot drift apart.
// Unused alias slots are empty and are skipped, or an empty word would match them.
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

// Gives a pointer into the static table, valid for the whole run, or null for an unknown word. The
// match is exact: no abbreviations, unlike workspace names.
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
// A command added without a row, or given two, stops the build here rather than getting the
// fallback time-out at run time.
static_assert(everyCommandOnce());

// Ends in a newline because the first row is appended without one before it.
constexpr std::string_view usageHead =
    "Usage: tirvelctl <command> [options]\n"
    "\n"
    "Commands:\n";

// Must count exactly what usageText writes. Each row adds one for a newline, and the last is taken
// back because newlines only stand between rows: a head of 10 and rows of 5 and 7 give 10 + 6 + 8
// - 1 = 23. A larger result would leave NUL characters at the end; a smaller one would not
// compile.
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
        // The first row is recognised by its address, which works only while the loop takes rows
        // by reference.
        if (&row != &commandWords.front()) {
            append("\n");
        }
        append(row.usage);
    }
    return text;
}

// Needs static storage, as the public `usage` is a view into it.
constexpr std::array<char, usageSize()> usageChars = usageText();

}  // namespace

// The array has no terminating NUL, so the length must go along and data() alone is no C string.
const std::string_view usage(usageChars.data(), usageChars.size());

// Accepts aliases too: "-h" gives the help text of the help command itself. Absent for an unknown
// word.
std::optional<std::string_view> commandHelp(std::string_view word) {
    const CommandWord* row = commandWord(word);
    return row != nullptr ? std::optional(row->help) : std::nullopt;
}

// Works in two steps: the loop sorts the words, then the row of the command decides what is
// allowed. An error returned from inside the loop comes before everything after it, --help
// included.
Parsed parse(const std::vector<std::string>& arguments, const Inputs& inputs) {
    if (arguments.empty()) {
        return Parsed::usage("");
    }
    // The first word is taken as the command whatever it looks like, so "--json list" is reported
    // as the unknown command "--json".
    const std::string& word = arguments.front();

    // Ordered containers, so that an error names the smallest offending option.
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // After the first "--" everything is positional, a second "--" included.
        if (optionsEnded) {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" is "--name value" in one word, for an option that takes a value.
        const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
        // The position must be past the two dashes, so "--=x" has no name and falls through to the
        // flags as a whole. Only the first = cuts: "--message=a=b" gives the value "a=b".
        if (equals != std::string::npos && equals > 2) {
            std::string name = argument.substr(0, equals);
            if (isValueOption(name)) {
                // A repeated option keeps its last value, and "--cwd=" stores an empty one.
                options[name] = argument.substr(equals + 1);
            } else if (takesNoValue(name)) {
                return Parsed::usage(name + " takes no value.");
            } else {
                // Only the name is kept, so that the later error shows "--foo" and not its value.
                flags.insert(std::move(name));
            }
        } else if (isValueOption(argument)) {
            if (index + 1 == arguments.size()) {
                return Parsed::usage(argument + " needs a value.");
            }
            // The next word is taken as it is, even with leading dashes: "--message --json" stores
            // "--json" as the message and sets no flag. Moving the index on keeps that word from
            // being read again.
            options[argument] = arguments[++index];
        } else if (argument.starts_with("--")) {
            flags.insert(argument);
        } else {
            // Words with a single dash land here as well, which lets "switch -" reach the
            // application as a workspace name.
            positional.push_back(argument);
        }
    }
    // Known flags are erased as they are read, so whatever remains in the set is unknown to the
    // command.
    const Format format = flags.erase(std::string(jsonFlag)) > 0 ? Format::json : Format::text;
    const bool help = flags.erase(std::string(helpFlag)) > 0;

    const CommandWord* row = commandWord(word);
    // Help for a command outweighs whatever else its line holds, so that "--help" added to a line that
    // went wrong explains it.
    if (row != nullptr && help) {
        return Parsed::help(row->help);
    }
    // The order of the tests matters: --follow is erased only for a row that takes it, so "list
    // --follow" still fails below.
    const bool follow = row != nullptr && row->follows && flags.erase(std::string(followFlag)) > 0;
    // This runs for an unknown command too, so "foo --bar" is reported for its option first. Value
    // options come before flags, and the smallest goes first: "list --kind a --agent b" names
    // --agent.
    if (row == nullptr || row->operand != Operand::options) {
        if (!options.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + options.begin()->first);
        }
        if (!flags.empty()) {
            return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
        }
    }
    // Has to stand before the switch, which reads through the row.
    if (row == nullptr) {
        return Parsed::usage("Unknown command: " + word);
    }

    // Help and version return before the positional words are looked at, so "help list" prints the
    // general usage.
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
            return Parsed::run(std::move(request), format, follow);
        case Operand::workspace: {
            // Words that are all empty name nothing, although joining them gives spaces.
            bool allEmpty = true;
            std::string workspace;
            for (const std::string& part : positional) {
                // Separators are placed by position and not by content, so an empty word in the
                // middle still adds its space: "A", "", "B" gives "A", two spaces and "B".
                if (&part != &positional.front()) {
                    workspace += ' ';
                }
                workspace += part;
                allEmpty = allEmpty && part.empty();
            }
            // Also true when there are no words at all, as the loop then leaves allEmpty
            // untouched.
            if (allEmpty) {
                return Parsed::usage(word + " needs a workspace.");
            }
            request.workspace = std::move(workspace);
            return Parsed::run(std::move(request), format);
        }
        case Operand::options:
            // The check above let this command's value options through and left its flags alone,
            // so unknown flags are refused here.
            if (!flags.empty()) {
                return Parsed::usage("Unknown option for " + word + ": " + *flags.begin());
            }
            return notify(options, positional, inputs);
    }
    // Reached only if operand holds none of the listed values, as each case above returns.
    return Parsed::usage("Unknown command: " + word);
}

// The result is in seconds, and callers must treat 0 as no limit rather than as an immediate
// time-out: launch gives 240, subscribe 0.
double readTimeout(ControlRequest::Command command) {
    for (const CommandWord& row : commandWords) {
        // Without the test of outcome, a help or version row could match through its {} command
        // and give 0, an endless wait.
        if (row.outcome == Parsed::Case::run && row.command == command) {
            return row.readTimeout;
        }
    }
    return 10;
}

}  // namespace tirvel::ControlCommandLine
