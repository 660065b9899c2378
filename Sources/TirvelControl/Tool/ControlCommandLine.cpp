// tirvelctl's grammar: the command words, their help, their time-outs and the options each one takes.

#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include "TirvelControl/Services/OptionReader.hpp"

#include <array>
#include <set>
#include <utility>

namespace tirvel::ControlCommandLine {

// Builds the one outcome that carries a request; parse returns it once the options and the
// operands have passed their checks. The request is moved in, and message and text keep their
// defaults.
Parsed Parsed::run(ControlRequest request, Format format, bool follow) {
    Parsed parsed;
    parsed.kind = Case::run;
    parsed.request = std::move(request);
    parsed.format = format;
    parsed.follow = follow;
    return parsed;
}

// The message says what was wrong with the line. parse leaves it empty in one case, when there was
// no command word at all, so whoever reads it must allow for an empty message.
Parsed Parsed::usage(std::string message) {
    Parsed parsed;
    parsed.kind = Case::usage;
    parsed.message = std::move(message);
    return parsed;
}

Parsed Parsed::nothing() {
    return Parsed{};
}

// The namespace has to be spelled out here: inside Parsed the bare name usage finds the static
// function above, not the usage text.
Parsed Parsed::help() {
    return help(ControlCommandLine::usage);
}

// parse passes either the whole usage text or one row's help. Both are views of constant data that
// lasts as long as the program, so neither needs an owner.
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

// What a command word takes after it.
enum class Operand { none, workspace, options };

// One command word: what it runs, what follows it, its lines in the usage text, its own help, and how
// long it waits for the application. A request command's word is the command's text on the wire; only
// help and version, which send nothing, name their own words.
struct CommandWord {
    // Tells which of the other fields count. Rows with run are found by command and wire name, the
    // help and version rows by their words.
    Parsed::Case outcome;
    // The help and version rows hold a value-initialized command, which may equal a real one.
    // Every search by command therefore tests outcome first.
    ControlRequest::Command command;  // run only
    // Read only for run rows, since parse has already returned for help and version by the time it
    // looks at this.
    Operand operand;
    // One or more lines without a newline at the end; usageText puts the newlines between rows.
    std::string_view usage;
    // What "<word> --help" prints: the command's form, its options and their values, an example.
    std::string_view help;
    // Seconds to wait for the application's answer; 0 waits for ever (a subscription).
    double readTimeout;
    // Slots left empty match nothing, as isWord skips them, so a row may have fewer than three
    // words.
    std::array<std::string_view, 3> words = {};  // help and version only
};

// The order of the rows is the order of the usage text, and a row's index is also its bit in
// options::Commands. Rows may be moved or inserted freely, because bit and parse both work the
// index out from this table.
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
     .readTimeout = 0},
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

// Matches the whole word exactly, with no prefixes and no folding of case. For a run row the word
// is the command's name in the protocol, so renaming it there renames it on the command line too.
constexpr bool isWord(const CommandWord& row, std::string_view word) {
    if (row.outcome == Parsed::Case::run) {
        return name(row.command) == word;
    }
    // Without the test for empty, an empty first argument would match any slot that a row leaves
    // unused.
    for (std::string_view alias : row.words) {
        if (!alias.empty() && alias == word) {
            return true;
        }
    }
    return false;
}

// Null when the word is no command. Otherwise the result points into commandWords itself, not at a
// copy, and parse relies on that when it subtracts the table's start to get the row's index.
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
    // Goes through the protocol's own list of commands, so a command added there without a row
    // here is noticed as well as a row given twice.
    for (const auto command : enumeration::cases(controlCommands)) {
        int rows = 0;
        for (const CommandWord& row : commandWords) {
            // The outcome test keeps the help and version rows out of the count; their
            // value-initialized command could otherwise make a real command seem to have extra
            // rows.
            rows += row.outcome == Parsed::Case::run && row.command == command ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}
// Stops the build when a command has no row or several. The fallbacks at the end of bit and
// readTimeout are thus not reached for a listed command.
static_assert(everyCommandOnce());

// Each row of commandWords is a bit of options::Commands; a word that is no command has the last.
constexpr options::Commands unknownWord = options::Commands{1} << 31;
// Rows take the bits from 0 up, so this limit keeps bit 31 free for unknownWord. The nine rows now
// use bits 0 to 8.
static_assert(commandWords.size() < 31);

// The mask for one command, ready to be stored in an option's commands. For example, subscribe is
// the sixth row, index 5, and gives 32; notify, index 6, gives 64. A result of 0 would match no
// command.
constexpr options::Commands bit(ControlRequest::Command command) {
    for (std::size_t row = 0; row < commandWords.size(); ++row) {
        if (commandWords[row].outcome == Parsed::Case::run && commandWords[row].command == command) {
            return options::Commands{1} << row;
        }
    }
    return 0;
}

// The value options are notify's; --json and --help are taken with every word, a command or not.
constexpr options::Option optionTable[] = {
    {.name = "--agent", .takesValue = true, .commands = bit(ControlRequest::Command::notify)},
    {.name = "--kind", .takesValue = true, .commands = bit(ControlRequest::Command::notify)},
    {.name = "--cwd", .takesValue = true, .commands = bit(ControlRequest::Command::notify)},
    {.name = "--message", .takesValue = true, .commands = bit(ControlRequest::Command::notify)},
    {.name = "--json"},
    {.name = "--help"},
    {.name = "--follow", .commands = bit(ControlRequest::Command::subscribe)},
};

// Words that begin with "--" are options, "--name=value" is "--name value" in one word, and "--" ends
// the options, so that a workspace whose name begins with a dash can still be named.
constexpr options::Syntax syntax{
    .optionPrefix = "--", .joinedPrefix = "--", .joinedNeedsName = true, .doubleDashEnds = true};

// Whether the option may follow the command whose bit is given. For example, --follow carries 32
// and list is bit 1, so "list --follow" fails. A name missing from the table gives false, which is
// how parse turns down options that nobody knows.
bool takes(options::Commands command, std::string_view name) {
    for (const options::Option& option : optionTable) {
        if (option.name == name) {
            return (option.commands & command) != 0;
        }
    }
    return false;
}

// Ends with a newline so that the first row starts on a line of its own.
constexpr std::string_view usageHead =
    "Usage: tirvelctl <command> [options]\n"
    "\n"
    "Commands:\n";

// Must agree to the character with what usageText writes, since it is the size of that array: one
// too few fails to compile, one too many leaves a null character at the end of the text. Each row
// counts its text and one newline, and the last newline is taken off again. Two rows of 10 and 20
// characters add 11 + 21 - 1 = 31 to the head.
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
        // Comparing addresses picks out the first row, which needs no newline before it. The
        // newline goes before each later row, so none follows the last.
        if (&row != &commandWords.front()) {
            append("\n");
        }
        append(row.usage);
    }
    return text;
}

constexpr std::array<char, usageSize()> usageChars = usageText();

}  // namespace

// The array has no terminating null, so the view is given its length. It refers to static storage
// and stays valid for the whole run.
const std::string_view usage(usageChars.data(), usageChars.size());

// Takes the same words as the command line does, so "-h" gives the help row's text. Absent for a
// word that is no command.
std::optional<std::string_view> commandHelp(std::string_view word) {
    const CommandWord* row = commandWord(word);
    return row != nullptr ? std::optional(row->help) : std::nullopt;
}

// The first argument is the command word, and reading starts after it at index 1. The checks run
// in a fixed order that decides which message a line with several mistakes gets: an option's
// missing or surplus value, then --help, then options the command does not take, then an unknown
// command, and last the operands.
Parsed parse(const std::vector<std::string>& arguments, const Inputs& inputs) {
    if (arguments.empty()) {
        return Parsed::usage("");
    }
    const std::string& word = arguments.front();

    // Ordered containers, so that an error names the smallest offending option.
    std::map<std::string, std::string> values;
    // Holds the options without a value and also those the reader did not accept, which the check
    // with takes turns down later.
    std::set<std::string> flags;
    std::vector<std::string> positional;
    // Every word is read alike whatever the command, so that a value missing at the end is reported
    // as such even after a word that is no command.
    options::Reader reader(optionTable, syntax, arguments, 1);
    while (const std::optional<options::Word> read = reader.next()) {
        switch (read->kind) {
            case options::Word::Kind::operand:
                positional.emplace_back(read->text);
                break;
            case options::Word::Kind::option:
                if (read->option->takesValue) {
                    // A repeated option overwrites the earlier value, so "--kind done --kind
                    // needs-input" leaves needs-input.
                    values[std::string(read->option->name)] = read->value;
                } else {
                    flags.emplace(read->option->name);
                }
                break;
            case options::Word::Kind::unknown:
            case options::Word::Kind::notTaken:
                // Kept for later instead of being reported here, so that a --help further along
                // the line still wins.
                flags.emplace(read->text);
                break;
            case options::Word::Kind::needsValue:
                return Parsed::usage(std::string(read->option->name) + " needs a value.");
            case options::Word::Kind::takesNoValue:
                return Parsed::usage(std::string(read->option->name) + " takes no value.");
        }
    }

    const CommandWord* row = commandWord(word);
    // Help for a command outweighs whatever else its line holds, so that "--help" added to a line that
    // went wrong explains it.
    if (row != nullptr && flags.contains("--help")) {
        return Parsed::help(row->help);
    }
    // The same bit that the function bit gives for this row. An unknown word gets bit 31, which
    // belongs to no row, so options tied to a command are refused after it.
    const options::Commands command =
        row != nullptr ? options::Commands{1} << (row - commandWords.data()) : unknownWord;
    // Options with values are checked before the flags, so one of them is reported first even when
    // an offending flag sorts before it.
    for (const auto& [name, value] : values) {
        if (!takes(command, name)) {
            return Parsed::usage("Unknown option for " + word + ": " + name);
        }
    }
    // The set is sorted: "list --follow --bogus" has two options that list does not take, and
    // --bogus is the one named.
    for (const std::string& name : flags) {
        if (!takes(command, name)) {
            return Parsed::usage("Unknown option for " + word + ": " + name);
        }
    }
    // Comes after the option checks, so "foo --bogus" complains about the option and plain "foo"
    // about the command.
    if (row == nullptr) {
        return Parsed::usage("Unknown command: " + word);
    }
    // Every flag has passed takes by now, so follow can be true only for subscribe.
    const Format format = flags.contains("--json") ? Format::json : Format::text;
    const bool follow = flags.contains("--follow");

    // Help and version return before the operands are looked at, so "help list" prints the whole
    // usage text. Past this switch the row is a run row and its command and operand are
    // meaningful.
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
            // "switch My Work" arrives as two words and gives "My Work", the same as one quoted
            // argument would.
            std::string workspace;
            for (const std::string& part : positional) {
                if (&part != &positional.front()) {
                    workspace += ' ';
                }
                workspace += part;
                allEmpty = allEmpty && part.empty();
            }
            // Covers both no words at all and words that are all empty: two empty arguments join
            // to a single space, which a test of the joined text would let through.
            if (allEmpty) {
                return Parsed::usage(word + " needs a workspace.");
            }
            request.workspace = std::move(workspace);
            // Follow is left at its default, since --follow has already been refused for these
            // commands.
            return Parsed::run(std::move(request), format);
        }
        case Operand::options:
            // By now values holds only options that notify takes, each with its last value. The
            // operands are handed on unchecked, unlike in the other cases.
            return notify(values, positional, inputs);
    }
    // Each operand kind above returns, so this is reached only by a value outside the enumeration.
    return Parsed::usage("Unknown command: " + word);
}

// Gives the seconds from the command's row, such as 240 for launch and 1 for notify. The 0 of
// subscribe means no limit, so a caller must not take it as a wait that is already over.
double readTimeout(ControlRequest::Command command) {
    for (const CommandWord& row : commandWords) {
        if (row.outcome == Parsed::Case::run && row.command == command) {
            return row.readTimeout;
        }
    }
    return 10;
}

}  // namespace tirvel::ControlCommandLine
