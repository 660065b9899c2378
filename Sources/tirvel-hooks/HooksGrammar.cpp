// tirvel-hooks' command line: its commands and options as two tables, the usage texts made from
// them, and the reading of a line into an invocation or a usage error.

#include "HooksCommand.hpp"

#include "TirvelControl/Services/OptionReader.hpp"
#include "TirvelControl/Services/Spelling.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel::hooks {

using AgentHooks::Agent;

namespace {

// Turns the arguments of tirvel-hooks into an Invocation or a UsageError, and makes the help texts
// from the same tables that drive the reading. A command row ties a word to its Command and its
// texts; an option row ties a spelling to a key and to the set of commands that take it, held as
// bits. parse looks for a request for help first, then finds the command, then takes the other
// words from options::Reader, and checks the number of agents last, when all words are known.
// Results go back as values; no settings file is touched here.
struct CommandName {
    std::string_view name;
    Command command;
    std::string_view line;         // in the whole usage
    std::string_view synopsis;     // after the program's name
    std::string_view description;  // whole lines
    std::string_view example;      // after the program's name; empty for none
};

constexpr std::string_view agentsLine = "<agent> is claude, codex, cursor, or all for the three.\n";

// The whole usage lists the rows in this order, and entry() falls back on the first one. Lines and
// descriptions bring their own line feeds, while commandUsage adds those around a synopsis and an
// example.
constexpr CommandName commands[] = {
    {"status", Command::status,
     "  status <agent>...    Show whether each agent's settings file holds the hooks\n",
     "status <agent>... [--home <folder>] [--tool <path>]",
     "Show whether each agent's settings file holds the hooks: a line per agent with absent, added or\n"
     "outdated, and the file.\n",
     "status all"},
    {"add", Command::add,
     "  add <agent>...       Put the hooks into each agent's settings file, keeping a backup\n",
     "add <agent>... [--home <folder>] [--tool <path>] [--dry-run]",
     "Put the hooks into each agent's settings file, keeping its old content in a backup beside it.\n",
     "add all --dry-run"},
    {"remove", Command::remove, "  remove <agent>...    Take the hooks out of each agent's settings file\n",
     "remove <agent>... [--home <folder>] [--dry-run]",
     "Take the hooks out of each agent's settings file, keeping its old content in a backup beside it.\n",
     "remove codex"},
    {"snippet", Command::snippet,
     "  snippet <agent>      Print a settings file with only the hooks, to copy by hand\n",
     "snippet <agent> [--tool <path>]",
     "Print a settings file that holds only the hooks of one agent, to copy by hand; no file is read or\n"
     "written. <agent> is claude, codex or cursor.\n",
     "snippet claude --tool /usr/local/bin/tirvelctl"},
    {"doctor", Command::doctor,
     "  doctor [<agent>...]  Check that Tirvel answers and that each agent will run the hooks\n",
     "doctor [<agent>...] [--home <folder>] [--tool <path>]",
     "Check that Tirvel answers and that each agent will run the hooks, a line per check: ok, fix with\n"
     "what to do, or skip. Without agents every agent is checked.\n",
     "doctor claude"},
    {"help", Command::help, "  help [<command>]     This help, or a command's\n", "help [<command>]",
     "Print the usage of tirvel-hooks, or of one command as <command> --help does.\n", "help add"},
    {"version", Command::version, "  version              The version of Tirvel this command came with\n",
     "version", "Print the version of Tirvel this command came with; --version does the same.\n", ""},
};

// A set of commands is the "or" of these bits, and membership is one "and". An enumerator of value
// 2 gives 1 << 2 = 4, so the values must stay below the number of bits in options::Commands.
constexpr options::Commands bit(Command command) {
    return options::Commands{1} << static_cast<unsigned>(command);
}

// The option table stores these as plain integers, and parse casts them back.
enum class Key { home, tool, dryRun, help };

// Which commands take each option, and its line in the usage texts. --help is taken everywhere and
// listed nowhere: every usage says how to ask for it.
constexpr options::Option optionTable[] = {
    {.name = "--home",
     .takesValue = true,
     .commands = bit(Command::status) | bit(Command::add) | bit(Command::remove) | bit(Command::doctor),
     .key = static_cast<int>(Key::home),
     .usage = "  --home <folder>      The home folder whose settings files are used (default: yours)\n"},
    {.name = "--tool",
     .takesValue = true,
     .commands = bit(Command::status) | bit(Command::add) | bit(Command::snippet) | bit(Command::doctor),
     .key = static_cast<int>(Key::tool),
     .usage = "  --tool <path>        The tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"},
    {.name = "--dry-run",
     .commands = bit(Command::add) | bit(Command::remove),
     .key = static_cast<int>(Key::dryRun),
     .usage = "  --dry-run            Show what would change as a unified diff, and write nothing\n"},
    {.name = "--help", .key = static_cast<int>(Key::help)},
};

// Every word that begins with a dash is an option, but "-" alone, which is an agent's name gone wrong;
// "=" joins a value to any option.
constexpr options::Syntax syntax{.optionPrefix = "-", .dashIsOperand = true, .joinedPrefix = "-"};

// The text is built once, on the first call, and lives until the program ends, so views of it stay
// valid. The tables it reads are constexpr and therefore ready even during start-up.
const std::string& wholeUsage() {
    static const std::string text = [] {
        std::string whole =
            "Usage: tirvel-hooks <command> [options]\n"
            "\n"
            "Installs the hooks through which coding agents report to Tirvel, without the application.\n"
            "\n"
            "Commands:\n";
        for (const CommandName& command : commands) {
            whole += command.line;
        }
        whole += "\nOptions:\n";
        for (const options::Option& option : optionTable) {
            whole += option.usage;
        }
        whole +=
            "\n"
            "<agent> is claude, codex, cursor, or all for the three. tirvel-hooks <command> --help shows\n"
            "which options a command takes.\n";
        return whole;
    }();
    return text;
}

// The command a word names, by its name or, as the first word, for version as tirvelctl also
// takes it.
const CommandName* commandNamed(std::string_view word, bool first = true) {
    // The flag spellings are turned into the table's word, so they find the same row. After help,
    // `first` is false and "help --version" ends as an unknown command.
    if (first && (word == "--version" || word == "-v")) {
        word = "version";
    }
    for (const CommandName& candidate : commands) {
        if (word == candidate.name) {
            // The pointer leads into the constexpr table, so parse can keep it for the whole
            // reading.
            return &candidate;
        }
    }
    return nullptr;
}

const CommandName& entry(Command command) {
    for (const CommandName& candidate : commands) {
        if (candidate.command == command) {
            return candidate;
        }
    }
    // Reached only by a Command value without a row: the returned reference has to bind to
    // something.
    return commands[0];
}

// A missing or unknown command word leaves `command` empty, even after help; the other mistakes
// found by parse carry the command they were made in.
Failure<UsageError> usageError(std::string message, std::optional<Command> command = std::nullopt) {
    return failure(UsageError{std::move(message), command});
}

std::string unknownCommand(const std::string& word, bool first = true) {
    std::vector<std::string_view> names;
    for (const CommandName& candidate : commands) {
        names.push_back(candidate.name);
    }
    if (first) {
        // Suggested for a first word only, in step with commandNamed, which refuses --version
        // anywhere else.
        names.insert(names.end(), {"--help", "--version"});
    }
    return "unknown command '" + word + "'" + spelling::suggestion(word, names);
}

// Keeps the order of first mention without duplicates: "codex all" gives codex first, then the
// others in the order of allCases.
void addAgent(std::vector<Agent>& agents, Agent agent) {
    for (Agent present : agents) {
        if (present == agent) {
            return;
        }
    }
    agents.push_back(agent);
}

}  // namespace

// Set by dynamic initialisation, so an initialiser in another source file cannot count on it being
// filled yet.
const std::string_view usage = wholeUsage();

std::string commandUsage(Command command) {
    const CommandName& found = entry(command);
    std::string text =
        "Usage: tirvel-hooks " + std::string(found.synopsis) + "\n\n" + std::string(found.description);
    // The dots matter: status, add, remove and doctor match, but snippet's plain "<agent>" does
    // not, because snippet refuses "all" and names its agents in its own description.
    if (found.synopsis.find("<agent>...") != std::string_view::npos) {
        text += agentsLine;
    }
    // Collected before anything is appended, so that a command without options gets no empty
    // "Options:" heading.
    std::string lines;
    for (const options::Option& option : optionTable) {
        if ((option.commands & bit(command)) != 0) {
            lines += option.usage;
        }
    }
    if (!lines.empty()) {
        text += "\nOptions:\n" + lines;
    }
    if (!found.example.empty()) {
        text += "\nExample:\n  tirvel-hooks " + std::string(found.example) + "\n";
    }
    return text;
}

// The first mistake from left to right is the one reported, and a wrong number of agents only
// after all words were read: "snippet claude codex --bogus" complains about --bogus.
Result<Invocation, UsageError> parse(const std::vector<std::string>& arguments) {
    Invocation invocation;
    // Looked up before the search for help, which needs it for the topic, and checked for null
    // only after that search.
    const CommandName* found = arguments.empty() ? nullptr : commandNamed(arguments[0]);
    // Asking for help wins over every mistake around it: the command's usage after a command.
    for (const std::string& argument : arguments) {
        // Every word counts, even one in the place of a value: "add --home --help" asks for help.
        // "-h" is known only here, not in the option table.
        if (argument == "--help" || argument == "-h") {
            if (found) {
                invocation.topic = found->command;
            }
            // Only the topic is set; "add --help" leaves `command` at its default, so it does not
            // read as a request to add.
            return invocation;
        }
    }
    if (arguments.empty()) {
        return usageError("missing command");
    }
    if (!found) {
        return usageError(unknownCommand(arguments[0]));
    }
    invocation.command = found->command;
    const std::string commandName(found->name);
    // Answered before the option reader starts, since the word after help names a command: "help
    // --home" is an unknown command, not an option out of place.
    if (invocation.command == Command::help) {
        if (arguments.size() > 2) {
            return usageError("help takes at most one command", Command::help);
        }
        if (arguments.size() == 2) {
            const CommandName* topic = commandNamed(arguments[1], false);
            if (!topic) {
                return usageError(unknownCommand(arguments[1], false));
            }
            invocation.topic = topic->command;
        }
        return invocation;
    }

    auto fail = [&](std::string message) { return usageError(std::move(message), found->command); };
    // Counts words, not agents: "claude claude" is two words but one entry in `agents`.
    std::size_t agentWords = 0;
    bool sawAll = false;
    // Reading starts at index 1, after the command word.
    options::Reader reader(optionTable, syntax, arguments, 1, bit(found->command));
    while (const std::optional<options::Word> read = reader.next()) {
        const std::string name(read->option != nullptr ? read->option->name : read->text);
        switch (read->kind) {
            case options::Word::Kind::operand:
                ++agentWords;
                if (read->text == "all") {
                    sawAll = true;
                    // "all" fills `agents` but not `named`, so "all claude" still shows that
                    // claude was asked for by name.
                    for (Agent agent : AgentHooks::allCases) {
                        addAgent(invocation.agents, agent);
                    }
                } else if (auto agent = Agent::fromRawValue(read->text)) {
                    addAgent(invocation.agents, *agent);
                    addAgent(invocation.named, *agent);
                } else {
                    return fail("unknown agent '" + name + "' (expected claude, codex, cursor or all)");
                }
                // An operand has no option, and the code after the switch dereferences
                // read->option; only the option kind may get there.
                continue;
            case options::Word::Kind::unknown:
                // Only an option that the command takes is worth suggesting.
                return fail("unknown option '" + name + "'" +
                            spelling::suggestion(name, options::names(optionTable, bit(found->command))));
            case options::Word::Kind::notTaken:
                return fail(name + " does not apply to " + commandName);
            case options::Word::Kind::takesNoValue:
                return fail(name + " takes no value");
            case options::Word::Kind::needsValue:
                return fail(name + " needs a value");
            case options::Word::Kind::option:
                break;
        }
        const Key key = static_cast<Key>(read->option->key);
        if (key == Key::help) {
            // Never reached: every "--help" is answered above, before the words are read.
            continue;
        }
        if (key == Key::dryRun) {
            if (invocation.dryRun) {
                return fail("--dry-run given twice");
            }
            invocation.dryRun = true;
            continue;
        }
        std::string value(read->value);
        // Refused like an absent value, so `home` and `tool` are either unset or not empty.
        if (value.empty()) {
            return fail(name + " needs a value");
        }
        // Only --home and --tool get this far. Another key with a value would land in `tool`
        // unless it is handled before this line.
        std::optional<std::string>& slot = key == Key::home ? invocation.home : invocation.tool;
        // Tested before the path checks, so "--tool /a --tool b" is reported as given twice, and
        // the first value is not replaced.
        if (slot) {
            return fail(name + " given twice");
        }
        if (key == Key::tool) {
            // The hook runs from whatever folder the agent works in; only an absolute path finds the tool.
            if (!value.starts_with('/')) {
                return fail("--tool needs an absolute path");
            }
            // The path goes into a JSON settings file, which holds only UTF-8 text.
            if (!text::isValidUTF8(value)) {
                return fail("--tool is not a UTF-8 path");
            }
        }
        slot = std::move(value);
    }

    if (invocation.command == Command::version) {
        // Words after version are first read as agents: "version claude" fails here, "version foo"
        // already as an unknown agent.
        if (agentWords > 0) {
            return fail("version takes no arguments");
        }
    } else if (invocation.command == Command::snippet) {
        // "snippet all" is a single word, so the count alone would let it through.
        if (agentWords != 1 || sawAll) {
            return fail("snippet takes exactly one agent: claude, codex or cursor");
        }
    } else if (invocation.agents.empty() && invocation.command != Command::doctor) {
        return fail(commandName + " needs at least one agent: claude, codex, cursor or all");
    }
    return invocation;
}

}  // namespace tirvel::hooks
