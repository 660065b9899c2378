/*
 * Carries out the tirvel-hooks command line, with its output collected in two strings and its
 * result given as an exit status. main hands the words to parse, which checks them without
 * touching a settings file; a mistake ends there with status 2 and the fitting usage. Otherwise
 * run settles the home folder and the tirvelctl path once in a Context, which the later steps only
 * read, and goes through the agents one by one. For each, status and a dry run look at the edit
 * that would be made, while add and remove carry it out through AgentHookFile. One agent's failure
 * does not stop the others.
 */
#include "HooksCommand.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "LineDiff.hpp"
#include "TirvelControl/Installation/CodexHookReview.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Protocol/ControlConnection.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Protocol/UnixSocket.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/FolderMap.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Spelling.hpp"
#include "TirvelControl/Services/Text.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

namespace tirvel::hooks {

using AgentHooks::Agent;

// The option lines here are written out again in optionNames, and the commands in the table below,
// so a new option or command needs its text in both places. This text is printed when no
// particular command is known.
const std::string_view usage =
    "Usage: tirvel-hooks <command> [options]\n"
    "\n"
    "Installs the hooks through which coding agents report to Tirvel, without the application.\n"
    "\n"
    "Commands:\n"
    "  status <agent>...    Show whether each agent's settings file holds the hooks\n"
    "  add <agent>...       Put the hooks into each agent's settings file, keeping a backup\n"
    "  remove <agent>...    Take the hooks out of each agent's settings file\n"
    "  snippet <agent>      Print a settings file with only the hooks, to copy by hand\n"
    "  doctor [<agent>...]  Check that Tirvel answers and that each agent will run the hooks\n"
    "  help [<command>]     This help, or a command's\n"
    "  version              The version of Tirvel this command came with\n"
    "\n"
    "Options:\n"
    "  --home <folder>      The home folder whose settings files are used (default: yours)\n"
    "  --tool <path>        The tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"
    "  --dry-run            Show what would change as a unified diff, and write nothing\n"
    "\n"
    "<agent> is claude, codex, cursor, or all for the three. tirvel-hooks <command> --help shows\n"
    "which options a command takes.\n";

namespace {

// Each option is a bit of its own, so one unsigned holds the set a command takes: homeOption |
// dryRunOption is 1 | 4 = 5, and 5 & toolOption is 0. No option has the value 0, which parse uses
// for a name it did not find.
enum Option : unsigned { homeOption = 1, toolOption = 2, dryRunOption = 4 };

// One row of the command table. The same row serves to recognise the word, to check its options
// and to print its usage, so the three cannot drift apart.
struct CommandName {
    std::string_view name;
    Command command;
    // A set of Option bits. parse refuses an option whose bit is missing here, and commandUsage
    // lists those that are present; 0 leaves out the whole options section.
    unsigned options;
    std::string_view synopsis;     // after the program's name
    std::string_view description;  // whole lines
    std::string_view example;      // after the program's name; empty for none
};

constexpr std::string_view agentsLine = "<agent> is claude, codex, cursor, or all for the three.\n";

// Lookup, usage texts and spelling suggestions all go through these rows. A command that has no
// row cannot be typed, and the first row doubles as the fallback of entry.
constexpr CommandName commands[] = {
    {"status", Command::status, homeOption | toolOption,
     "status <agent>... [--home <folder>] [--tool <path>]",
     "Show whether each agent's settings file holds the hooks: a line per agent with absent, added or\n"
     "outdated, and the file.\n",
     "status all"},
    {"add", Command::add, homeOption | toolOption | dryRunOption,
     "add <agent>... [--home <folder>] [--tool <path>] [--dry-run]",
     "Put the hooks into each agent's settings file, keeping its old content in a backup beside it.\n",
     "add all --dry-run"},
    {"remove", Command::remove, homeOption | dryRunOption, "remove <agent>... [--home <folder>] [--dry-run]",
     "Take the hooks out of each agent's settings file, keeping its old content in a backup beside it.\n",
     "remove codex"},
    {"snippet", Command::snippet, toolOption, "snippet <agent> [--tool <path>]",
     "Print a settings file that holds only the hooks of one agent, to copy by hand; no file is read or\n"
     "written. <agent> is claude, codex or cursor.\n",
     "snippet claude --tool /usr/local/bin/tirvelctl"},
    {"doctor", Command::doctor, homeOption | toolOption,
     "doctor [<agent>...] [--home <folder>] [--tool <path>]",
     "Check that Tirvel answers and that each agent will run the hooks, a line per check: ok, fix with\n"
     "what to do, or skip. Without agents every agent is checked.\n",
     "doctor claude"},
    {"help", Command::help, 0, "help [<command>]",
     "Print the usage of tirvel-hooks, or of one command as <command> --help does.\n", "help add"},
    {"version", Command::version, 0, "version",
     "Print the version of Tirvel this command came with; --version does the same.\n", ""},
};

// Ties an option's spelling to its bit and its usage line. The name is compared with the part of
// an argument before any "=".
struct OptionName {
    std::string_view name;
    Option option;
    std::string_view line;  // as the usage texts list it
};

// The order of the rows is the order in which commandUsage prints the options, whatever the order
// of the words on the command line.
constexpr OptionName optionNames[] = {
    {"--home", homeOption,
     "  --home <folder>      The home folder whose settings files are used (default: yours)\n"},
    {"--tool", toolOption,
     "  --tool <path>        The tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"},
    {"--dry-run", dryRunOption,
     "  --dry-run            Show what would change as a unified diff, and write nothing\n"},
};

// The command a word names, by its name or, as the first word, for version as tirvelctl also
// takes it.
const CommandName* commandNamed(std::string_view word, bool first = true) {
    // Just the first word may be one of these flags: "help --version" passes first as false and is
    // answered as an unknown command. The flag is rewritten to the plain word so that the table
    // needs a single row for it.
    if (first && (word == "--version" || word == "-v")) {
        word = "version";
    }
    // Names must match whole and in the same case; an abbreviation such as "stat" finds nothing
    // and ends in the suggestion of unknownCommand.
    for (const CommandName& candidate : commands) {
        if (word == candidate.name) {
            return &candidate;
        }
    }
    return nullptr;
}

// Returns a reference into the constant table, so it stays valid for the whole run. A command
// without a row would be shown the usage of status, the first row.
const CommandName& entry(Command command) {
    for (const CommandName& candidate : commands) {
        if (candidate.command == command) {
            return candidate;
        }
    }
    return commands[0];
}

// The optional command decides which usage main prints below the message: that command's own, or
// the general one when it is absent.
Failure<UsageError> usageError(std::string message, std::optional<Command> command = std::nullopt) {
    return failure(UsageError{std::move(message), command});
}

// "; did you mean 'status'?" when one of the candidates is close to what was typed, else nothing.
std::string suggestion(std::string_view typed, const std::vector<std::string_view>& candidates) {
    // Returns an empty string when nothing is close, so callers can append the result without a
    // test of their own.
    const auto closest = spelling::closest(typed, candidates);
    return closest ? "; did you mean '" + std::string(*closest) + "'?" : std::string();
}

std::string unknownCommand(const std::string& word, bool first = true) {
    std::vector<std::string_view> names;
    for (const CommandName& candidate : commands) {
        names.push_back(candidate.name);
    }
    // The flags are offered for the first word alone, because after "help" a command name is what
    // fits there.
    if (first) {
        names.insert(names.end(), {"--help", "--version"});
    }
    return "unknown command '" + word + "'" + suggestion(word, names);
}

// Keeps the order in which agents were first named and drops repeats: "codex all" gives codex,
// then the other agents in the order of allCases. Each settings file is thus handled once in a
// run.
void addAgent(std::vector<Agent>& agents, Agent agent) {
    for (Agent present : agents) {
        if (present == agent) {
            return;
        }
    }
    agents.push_back(agent);
}

}  // namespace

std::string commandUsage(Command command) {
    const CommandName& found = entry(command);
    std::string text =
        "Usage: tirvel-hooks " + std::string(found.synopsis) + "\n\n" + std::string(found.description);
    // Matched by the dots in the synopsis, so doctor's "[<agent>...]" counts too. snippet has
    // "<agent>" without dots and does not accept all; its description names the agents itself.
    if (found.synopsis.find("<agent>...") != std::string_view::npos) {
        text += agentsLine;
    }
    if (found.options != 0) {
        text += "\nOptions:\n";
        for (const OptionName& option : optionNames) {
            // For remove the set is 1 | 4 = 5: 5 & 1 and 5 & 4 are not zero and print --home and
            // --dry-run, while 5 & 2 is 0 and leaves --tool out.
            if ((found.options & option.option) != 0) {
                text += option.line;
            }
        }
    }
    if (!found.example.empty()) {
        text += "\nExample:\n  tirvel-hooks " + std::string(found.example) + "\n";
    }
    return text;
}

// Works in stages: a call for help, the command word, the remaining words from left to right, and
// last the number of agents the command needs. The first mistake met is returned, so a wrong word
// is told before a missing agent.
Result<Invocation, UsageError> parse(const std::vector<std::string>& arguments) {
    Invocation invocation;
    // Looked up before the search for --help, so that a known command can become the topic. With
    // an unknown first word it stays null, and a --help later on the line gives the general usage.
    const CommandName* found = arguments.empty() ? nullptr : commandNamed(arguments[0]);
    // Asking for help wins over every mistake around it: the command's usage after a command.
    for (const std::string& argument : arguments) {
        // Every word is compared, even one that stands where an option's value would: "add --tool
        // -h" prints the usage of add. Only the topic is set on this path, so it relies on help
        // being the command of a fresh Invocation.
        if (argument == "--help" || argument == "-h") {
            if (found) {
                invocation.topic = found->command;
            }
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
    // Handled apart from the loop below because the word after help is a command and not an agent.
    if (invocation.command == Command::help) {
        // The count includes the word help itself, so "help add" has two arguments and "help add
        // remove" is the first length refused.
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

    // From here on the command is known, so each of these mistakes is shown with that command's
    // usage instead of the general one.
    auto fail = [&](std::string message) { return usageError(std::move(message), found->command); };
    // Counts the words typed, not the agents that result. "snippet claude claude" leaves one agent
    // in the list but two words here, and is refused.
    std::size_t agentWords = 0;
    // Remembered apart, because a single word "all" would pass the count that snippet makes
    // although it stands for several agents.
    bool sawAll = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // A lone "-" is read as a word and not as an option, so it ends in the unknown agent
        // message.
        if (!argument.starts_with("-") || argument == "-") {
            ++agentWords;
            if (argument == "all") {
                sawAll = true;
                for (Agent agent : AgentHooks::allCases) {
                    addAgent(invocation.agents, agent);
                }
            } else if (auto agent = Agent::fromRawValue(argument)) {
                addAgent(invocation.agents, *agent);
                // Only agents written out by name get into `named`; those that "all" brings in are
                // in `agents` alone. onlyThroughAll reads the difference to choose between a
                // failure and a skip when an agent's folder is missing.
                addAgent(invocation.named, *agent);
            } else {
                return fail("unknown agent '" + argument + "' (expected claude, codex, cursor or all)");
            }
            continue;
        }
        // Split at the first "=", so a value may hold more of them: "--home=/a=b" gives the name
        // --home and the value /a=b. Without one, substr up to npos takes the whole argument as
        // the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        unsigned option = 0;
        for (const OptionName& candidate : optionNames) {
            if (name == candidate.name) {
                option = candidate.option;
            }
        }
        // A plain --help was already answered above, so what arrives here carries a value, as in
        // "--help=add".
        if (option == 0 && name == "--help") {
            return fail("--help takes no value");
        }
        if (option == 0) {
            // Only an option that the command takes is worth suggesting.
            std::vector<std::string_view> names;
            for (const OptionName& candidate : optionNames) {
                if ((found->options & candidate.option) != 0) {
                    names.push_back(candidate.name);
                }
            }
            names.push_back("--help");
            return fail("unknown option '" + name + "'" + suggestion(name, names));
        }
        // The option exists but not for this command: "snippet claude --home /x" is told that
        // --home does not apply to snippet, instead of being called unknown.
        if ((found->options & option) == 0) {
            return fail(name + " does not apply to " + commandName);
        }
        if (option == dryRunOption) {
            // The test is for the "=" and not for a value, so "--dry-run=" is refused as well.
            if (equals != std::string::npos) {
                return fail("--dry-run takes no value");
            }
            if (invocation.dryRun) {
                return fail("--dry-run given twice");
            }
            invocation.dryRun = true;
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (index + 1 < arguments.size()) {
            // Moving the index on consumes the value; otherwise the next turn of the loop would
            // read the path as an agent. The word is taken as it stands, whatever it begins with.
            value = arguments[++index];
        } else {
            return fail(name + " needs a value");
        }
        // Catches "--home=" as well as an empty separate argument, so an option that is present in
        // the Invocation holds some text.
        if (value.empty()) {
            return fail(name + " needs a value");
        }
        // --dry-run has left the loop turn above, so --home and --tool are the two that get here.
        // A slot that is already filled shows the repeat, even when both values are the same.
        std::optional<std::string>& slot = option == homeOption ? invocation.home : invocation.tool;
        if (slot) {
            return fail(name + " given twice");
        }
        if (option == toolOption) {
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

    // The number of agents can be judged only after the last word. help has returned long before,
    // and doctor is let through without agents because it then checks all of them.
    if (invocation.command == Command::version) {
        if (agentWords > 0) {
            return fail("version takes no arguments");
        }
    } else if (invocation.command == Command::snippet) {
        if (agentWords != 1 || sawAll) {
            return fail("snippet takes exactly one agent: claude, codex or cursor");
        }
    } else if (invocation.agents.empty() && invocation.command != Command::doctor) {
        return fail(commandName + " needs at least one agent: claude, codex, cursor or all");
    }
    return invocation;
}

namespace {

// What run finds out once for all agents. It is filled before the first settings file is touched
// and passed on as const, so every agent of a run is handled with the same home folder and tool.
struct Context {
    std::string home;
    std::string realHome;  // `home` with links resolved, to recognise resolved paths below it
    // Stays empty for remove, which recognises the entries without knowing a tool. For the other
    // commands that use a Context it is the --tool given or the one found by defaultTool.
    std::string tool;
    bool homeGiven = false;  // --home: the agents' folders are those in it, whatever moves them
};

// The path with links resolved, or as it is when it cannot be.
std::string resolvedPath(const std::string& path) {
    return files::resolvedPath(path).value_or(path);
}

// Puts the current folder in front and leaves "." and ".." alone: "bin/x" below /home/me becomes
// /home/me/bin/x. When the current folder cannot be told the path stays relative, which is why
// defaultTool still looks for the leading slash.
std::string absolute(const std::string& path) {
    if (path.starts_with('/')) {
        return path;
    }
    const std::string folder = files::currentDirectory();
    return folder.empty() ? path : folder + "/" + path;
}

// Paths come from the file system and the environment, where a name can hold an escape sequence
// or a line feed: printed as they are, they would colour the output, retitle the terminal or forge
// a line of a report that a script reads. Every path printed goes through one of these.
std::string shown(const std::string& path) {
    return text::visible(path);
}

// Paths below the home folder are shown from "~", as the settings files themselves are.
std::string shown(const Context& context, const std::string& path) {
    // Both spellings of the home folder are tried. If /home/me is a link to /data/me, then
    // /data/me/.codex and /home/me/.codex are both shown as ~/.codex.
    for (const std::string* base : {&context.realHome, &context.home}) {
        std::string prefix = *base;
        // An empty base would turn into "/" below and match every absolute path.
        if (prefix.empty()) {
            continue;
        }
        // The slash keeps neighbours apart: with the base /home/me, the path /home/me2/x must not
        // be shortened. A base that already ends in a slash, such as "/", gets no second one.
        if (prefix.back() != '/') {
            prefix.push_back('/');
        }
        if (path.starts_with(prefix)) {
            return shown("~/" + path.substr(prefix.size()));
        }
    }
    return shown(path);
}

std::string shownPath(const AgentHookFile& file) {
    return shown(file.displayPath());
}

std::string shownFolder(const AgentHookFile& file) {
    return shown(file.displayFolder());
}

// A path as one word that can be pasted into a shell, as advice to run a command names it.
std::string shellWord(const std::string& path) {
    // A list of characters that need no quotes, rather than of those that do: a space, a dollar
    // sign, a tilde or a byte outside ASCII leads to the quoted form. An empty path is not plain
    // either, since without quotes it would vanish from the command.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
               std::strchr("/._-+,:@%=", c) != nullptr;
    });
    if (plain) {
        return shown(path);
    }
    std::string word = "'";
    for (char c : path) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return shown(word + "'");
}

// The variable that moves an agent's folder, as the agent itself reads it.
std::optional<std::string> relocatedFolder(const Context& context, Agent agent) {
    // With --home the caller means the folders below that home. The variable of the current
    // environment would lead away from it, to the settings of whoever runs the command.
    if (context.homeGiven) {
        return std::nullopt;
    }
    const std::string name(agent.folderVariable());
    // An agent without such a variable has an empty name, for which getenv is not asked. A
    // variable set to nothing counts as unset.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value || *value == '\0') {
        return std::nullopt;
    }
    return absolute(value);
}

// Every command gets an agent's file through here, so that the test for an installed agent, the
// edit and the messages all look at the same folder.
AgentHookFile fileOf(const Context& context, Agent agent) {
    return AgentHookFile(agent, context.home, relocatedFolder(context, agent));
}

// Missing and not executable are kept apart because the messages to the user differ; where only a
// yes or no is needed, isExecutableFile folds them together.
enum class Program { runs, missing, notExecutable };

// stat follows links, so a link counts as what it points to, and a dangling link is missing. Any
// other failure of stat, such as a folder that may not be entered, is also reported as missing.
Program programState(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return Program::missing;
    }
    // The test for a regular file is needed beside access: a folder that may be entered passes
    // X_OK as well.
    return S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0 ? Program::runs
                                                                        : Program::notExecutable;
}

bool isExecutableFile(const std::string& path) {
    return programState(path) == Program::runs;
}

// Works on the text alone: /usr/bin/x gives /usr/bin, /x gives "/" and not an empty string, and a
// bare x gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder of the program as the user reached it: argv[0] with a slash is taken as it stands
// (made absolute); a bare name is found through PATH as the shell found it. Links are kept, so
// that a package manager's bin/ stays in the path when its versioned folder behind moves.
std::optional<std::string> reachedFolder(std::string_view program) {
    if (program.empty()) {
        return std::nullopt;
    }
    const std::string name(program);
    if (name.find('/') != std::string::npos) {
        return folderOf(absolute(name));
    }
    const char* path = std::getenv("PATH");
    // An unset PATH becomes an empty list, and the loop still runs once, with the empty entry that
    // stands for the current folder.
    std::string_view list = path ? path : "";
    while (true) {
        const std::size_t colon = list.find(':');
        std::string entry(list.substr(0, colon));
        // By the shell's rule an empty entry means the current folder: "/usr/bin::/opt/bin" is
        // searched as /usr/bin, then ".", then /opt/bin.
        if (entry.empty()) {
            entry = ".";
        }
        const std::string candidate = entry + "/" + name;
        if (isExecutableFile(candidate)) {
            return folderOf(absolute(candidate));
        }
        // Tested after the candidate, so that the last entry, which no colon follows, is still
        // tried.
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        list.remove_prefix(colon + 1);
    }
}

// The tirvelctl next to this executable: by preference as the user reaches tirvel-hooks, so that
// the hooks survive an upgrade that moves the versioned folder a link points into; else next to
// the running executable with links resolved, which still works however the tool was reached.
Result<std::string, std::string> defaultTool(std::string_view program) {
    // Two attempts. The first is given up without a message when its tirvelctl is not absolute,
    // does not run or is not UTF-8, and only the second can fail with an error for the user.
    if (auto folder = reachedFolder(program)) {
        std::string candidate = *folder + "/tirvelctl";
        while (candidate.starts_with("./")) {
            candidate.erase(0, 2);
        }
        // The UTF-8 test is made here too, as the path goes into a JSON settings file; a path that
        // fails it may still have a usable form once links are resolved.
        if (candidate.starts_with('/') && isExecutableFile(candidate) && text::isValidUTF8(candidate)) {
            return candidate;
        }
    }
    const auto executable = platform::executablePath();
    const std::string missing = "cannot find tirvelctl next to tirvel-hooks; give its path with --tool";
    if (!executable) {
        return failure(missing);
    }
    const std::size_t slash = executable->rfind('/');
    const std::string candidate =
        (slash == std::string::npos ? std::string(".") : executable->substr(0, slash)) + "/tirvelctl";
    // The links of tirvelctl itself are resolved as well, not just those of its folder. When that
    // fails, the message names the place that was looked at.
    auto resolved = files::resolvedPath(candidate);
    if (!resolved) {
        return failure(missing + " (looked for " + shown(candidate) + ")");
    }
    std::string tool = std::move(*resolved);
    if (!text::isValidUTF8(tool)) {
        return failure(std::string("the path of tirvelctl is not UTF-8; give another with --tool"));
    }
    return tool;
}

// A tool path that names nothing would be written into every hook, which then fails at each run.
std::optional<std::string> toolProblem(const std::string& tool) {
    // The caller asks this for add with --tool; the texts name that option and would be wrong for
    // a path found by default.
    switch (programState(tool)) {
        case Program::runs:
            return std::nullopt;
        case Program::missing:
            return "--tool " + shown(tool) + " does not exist";
        case Program::notExecutable:
            return "--tool " + shown(tool) + " is not an executable file";
    }
    return std::nullopt;
}

// Where and why a settings text is not JSON, as the general JSON reader words it ("line 3, column
// 1: ... unexpected '}'; expected string literal"); absent when that reader takes the text. The
// column counts characters, as an editor does.
std::optional<std::string> syntaxDetail(std::string_view content) {
    try {
        const auto parsed = nlohmann::json::parse(content);
        (void)parsed;
        return std::nullopt;
    } catch (const nlohmann::json::parse_error& error) {
        // The reader counts bytes from 1, so one less is the offset of the byte at fault. The
        // upper limit matters for a text that breaks off: its position may lie past the end. A
        // position of 0 is taken as the start.
        const std::size_t fault = std::min(error.byte > 0 ? error.byte - 1 : 0, content.size());
        const std::string_view before = content.substr(0, fault);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineFeed = before.rfind('\n');
        const std::string_view start = before.substr(lineFeed == std::string_view::npos ? 0 : lineFeed + 1);
        std::size_t column = 1;
        // decode moves the offset on by one character and the loop adds one to the column, so a
        // letter of two bytes in UTF-8 counts once.
        for (std::size_t offset = 0; offset < start.size(); ++column) {
            (void)text::decode(start, offset);
        }
        std::string reason = error.what();
        // The search starts at "column " to pass over the position that the library writes into
        // its own text, as it is computed again here. If that wording is not found, the reason is
        // left empty and the place alone is reported.
        const std::size_t colon = reason.find(": ", reason.find("column "));
        reason = colon == std::string::npos ? std::string() : reason.substr(colon + 2);
        // The last token read is quoted from the file, which can hold a secret.
        if (const std::size_t quoted = reason.find("; last read:"); quoted != std::string::npos) {
            reason.erase(quoted);
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) +
               (reason.empty() ? "" : ": " + text::visible(reason));
    } catch (const nlohmann::json::exception&) {
        // An error other than a parse error, such as a number too large to hold, carries no byte
        // position. The caller then falls back to the line that the problem itself brought.
        return std::nullopt;
    }
}

// Worded to follow "is" or "it holds" in the messages of shapeFault. Numbers and booleans are
// shown by value, since there the value can be what is wrong; strings, lists and objects are named
// by kind alone, so their content is not printed.
std::string described(const OrderedJSON& value) {
    switch (value.kind()) {
        case OrderedJSON::Kind::object:
            return "an object";
        case OrderedJSON::Kind::array:
            return "a list";
        case OrderedJSON::Kind::string:
            return "a string";
        case OrderedJSON::Kind::number:
            return "the number " + *value.numberText();
        case OrderedJSON::Kind::boolean:
            return *value.booleanValue() ? "true" : "false";
        case OrderedJSON::Kind::null:
            return "null";
    }
    return "a value";
}

// A member's place as jq writes it: .hooks.Stop, or ."odd key" for a key that is not a plain name.
std::string memberPath(const std::string& parent, std::string_view key) {
    // A key that starts with a digit or is empty is not plain: 1st is written as ."1st" and the
    // empty key as ."".
    const bool plain =
        !key.empty() && !(key.front() >= '0' && key.front() <= '9') &&
        std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    if (plain) {
        return parent + "." + std::string(key);
    }
    std::string quoted = parent + ".\"";
    for (char c : key) {
        // Quotes and backslashes are escaped so that the key ends where it should: a"b becomes
        // ."a\"b".
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return shown(quoted + "\"");
}

// Which member of a settings text breaks the layout that the agent's entries need, by the rules
// that adding (or, with `removal`, removing) the entries goes by; absent when none is found, and the
// message then stays general. Removing looks only at the root and "hooks": the events' lists of a
// removal are left as they are when they cannot be read.
std::optional<std::string> shapeFault(std::string_view content, Agent agent, bool removal) {
    // Walks from the outside in and returns the first fault: the root, the version, "hooks", and
    // then the list of each event. Each step relies on the one before, as members can be looked up
    // only in what has proved to be an object.
    auto parsed = OrderedJSON::parse(content);
    if (!parsed) {
        return std::nullopt;
    }
    const OrderedJSON& root = *parsed;
    if (!root.isObject()) {
        return "it holds " + described(root) + ", not an object";
    }
    if (!removal && agent.flatHooks()) {
        const OrderedJSON* version = root["version"];
        // The number is compared as it is written, so 1.0 is named as a fault although it has the
        // same value. A missing version is not one.
        if (version && !(version->isNumber() && *version->numberText() == "1")) {
            return ".version is " + described(*version) + ", not the number 1";
        }
    }
    const OrderedJSON* hooks = root["hooks"];
    if (!hooks) {
        return std::nullopt;
    }
    if (!hooks->isObject()) {
        return ".hooks is " + described(*hooks) + ", not an object";
    }
    if (removal) {
        return std::nullopt;
    }
    // Only the events that this agent's hooks use are looked at; members of other names may have
    // any form without being named here.
    for (std::string_view event : agent.events()) {
        const OrderedJSON* list = (*hooks)[event];
        if (!list) {
            continue;
        }
        const std::string place = memberPath(".hooks", event);
        const OrderedJSON::Elements* items = list->elements();
        if (!items) {
            return place + " is " + described(*list) + ", not a list";
        }
        for (std::size_t index = 0; index < items->size(); ++index) {
            const OrderedJSON& item = (*items)[index];
            const std::string at = place + "[" + std::to_string(index) + "]";
            // With flat hooks the items of an event's list need only be objects. For the other
            // agents each item must be an object that has a list "hooks" of its own, so ."hooks"
            // appears at two levels and a fault may read .hooks.Stop[0].hooks is a string, not a
            // list.
            if (agent.flatHooks()) {
                if (!item.isObject()) {
                    return at + " is " + described(item) + ", not an object";
                }
                continue;
            }
            if (!item.isObject()) {
                return at + " is " + described(item) + ", not an object with a list \"hooks\"";
            }
            const OrderedJSON* handlers = item["hooks"];
            if (!handlers) {
                return at + " has no list \"hooks\"";
            }
            if (!handlers->isArray()) {
                return at + ".hooks is " + described(*handlers) + ", not a list";
            }
        }
    }
    return std::nullopt;
}

// `removal`: the problem came from taking the entries out, which reads less of the file.
std::string describe(const Context& context, const AgentHookFile& file, const AgentHookFile::Error& error,
                     bool removal = false) {
    // An error holds either a problem with the content or a failed file operation. The return at
    // the end of this block is what makes it right to read fileError below without a test.
    if (const AgentHooks::Problem* problem = error.problem()) {
        if (problem->kind == AgentHooks::Problem::Kind::foreignLink) {
            return "cannot follow " + shown(context, problem->link) + ": the link belongs to another user";
        }
        // The problem carries no text: the file is read again to say where it lies.
        const std::optional<std::string> content = files::readFile(file.url());
        std::string text;
        if (problem->kind == AgentHooks::Problem::Kind::syntax) {
            // The file may have changed or become unreadable since the problem was found. Then
            // there is no detail, and the line number recorded in the problem is given instead.
            const std::optional<std::string> detail = content ? syntaxDetail(*content) : std::nullopt;
            text = shownPath(file) + " is not valid JSON (" +
                   (detail ? *detail : "line " + std::to_string(problem->line)) + ")";
        } else {
            const std::optional<std::string> fault =
                content ? shapeFault(*content, file.agent, removal) : std::nullopt;
            text = shownPath(file) + " does not have the shape of " + std::string(file.agent.title()) +
                   "'s settings" + (fault ? ": " + *fault : "");
        }
        // The backup is named after the resolved location, so for a settings file that is a link
        // it is looked for beside the file the link leads to.
        const std::string location = files::resolvedPath(file.url()).value_or(file.url());
        const std::string backup = AgentHookFile::backupPath(location);
        struct stat status {};
        // lstat does not follow links, so a link under the backup's name is not offered as a
        // backup; only a regular file is.
        if (::lstat(backup.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            text += "; its backup " + shown(context, backup) +
                    " holds it as it was before tirvel-hooks last changed it";
        }
        return text;
    }
    const FileError& failed = *error.fileError();
    std::string what;
    switch (failed.operation) {
        case FileError::Operation::read:
            what = "cannot read ";
            break;
        case FileError::Operation::writeBackup:
            what = "cannot write the backup ";
            break;
        case FileError::Operation::write:
            what = "cannot write ";
            break;
        case FileError::Operation::changedMeanwhile:
            // Returns at once because no system error is behind this case, so the text that the
            // last line appends would not fit.
            return "cannot write " + shown(context, failed.path) +
                   ": another program kept changing it; it is left as that program wrote it";
    }
    return what + shown(context, failed.path) + ": " + failed.systemText();
}

// These words are part of what status prints, and its usage text lists them. Changing one means
// changing the usage in the command table as well.
std::string stateName(AgentHooks::State state) {
    switch (state) {
        case AgentHooks::State::absent:
            return "absent";
        case AgentHooks::State::added:
            return "added";
        case AgentHooks::State::outdated:
            return "outdated";
    }
    return "";
}

// What Codex has recorded of the user's review of the tool's handlers in `file`.
struct Review {
    // Also the total in the doctor's line, as in "2 of 5 hooks not yet reviewed".
    std::size_t handlers = 0;
    std::size_t unreviewed = 0;         // no trusted hash recorded: Codex skips the hook
    std::vector<std::string> disabled;  // turned off in Codex: each handler's event, as Codex lists it
    // Why config.toml tells nothing either way; the counts above are then empty.
    std::optional<std::string> unknown;
};

std::string configProblem(const Context& context, const std::string& path,
                          const CodexHookReview::Problem& problem) {
    using Kind = CodexHookReview::Problem::Kind;
    const std::string name = shown(context, path);
    // Used for the two problems found inside the text, bad syntax and deep nesting. The others
    // concern the file as a whole and have no place in it.
    const std::string place =
        " at line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column);
    switch (problem.kind) {
        case Kind::syntax:
            // The parser's reason quotes the file, whose control characters must not reach the terminal.
            return name + " is not valid TOML" + place + ": " + text::visible(problem.reason);
        case Kind::tooDeep:
            return name + " nests tables too deep to be read" + place;
        case Kind::notRegular:
            return name + " is not a regular file";
        case Kind::tooLarge:
            // Shifting by 20 bits divides by 1048576 and turns bytes into MiB: a limit of 2097152
            // bytes would be shown as 2.
            return name + " is larger than " + std::to_string(CodexHookReview::sizeLimit >> 20) +
                   " MiB, more than Codex writes there";
        case Kind::unreadable:
            return "cannot read " + name + ": " + files::errorText(problem.code);
    }
    return name;
}

Review codexReview(const Context& context, const AgentHookFile& file,
                   const std::vector<AgentHooks::Handler>& handlers) {
    Review review;
    review.handlers = handlers.size();
    // Taken from the agent's own folder, so a folder that was moved by its variable or by --home
    // brings its config.toml along.
    const std::string config = file.folder() + "/config.toml";
    const auto records = CodexHookReview::recordsAt(config);
    // A file that cannot be read is no record that the user left the hooks unreviewed.
    if (!records) {
        review.unknown = configProblem(context, config, records.error());
        return review;
    }
    // Codex names the file by its folder's real path.
    const std::string prefix =
        resolvedPath(file.folder()) + "/" + std::string(Agent(Agent::codex).file()) + ":";
    // A record is found by the settings file's path, a colon and the handler's key. If the prefix
    // were built from a path with links, the lookup would miss and reviewed hooks would count as
    // unreviewed.
    for (const AgentHooks::Handler& handler : handlers) {
        const auto found = records->find(prefix + handler.codexKey());
        // No record and a record without trust come to the same thing. A hook that is turned off
        // is listed only if it is also trusted, so no handler is counted in both groups.
        if (found == records->end() || !found->second.trusted) {
            ++review.unreviewed;
        } else if (found->second.disabled) {
            review.disabled.push_back(handler.event);
        }
    }
    return review;
}

constexpr std::string_view reviewAdvice =
    "start codex and choose \"Trust all and continue\", or type /hooks and trust each one";

// The programs the tool's handlers run that cannot run, each once.
std::vector<std::pair<std::string, Program>> brokenPrograms(
    const std::vector<AgentHooks::Handler>& handlers) {
    std::vector<std::pair<std::string, Program>> broken;
    std::set<std::string> seen;
    for (const AgentHooks::Handler& handler : handlers) {
        const std::string program = handler.program();
        // insert tells whether the program is new, so each one is looked up on disk once and named
        // once, in the order of the handlers. A handler that yields no program is passed over.
        if (program.empty() || !seen.insert(program).second) {
            continue;
        }
        const Program state = programState(program);
        if (state != Program::runs) {
            broken.emplace_back(program, state);
        }
    }
    return broken;
}

// The tirvelctl an agent's entries are judged by. A --tool given is the user's choice for this
// run. Without one, entries that all run one program, and a program that runs, were most likely put
// there on purpose (add --tool): judged by the default instead they would be outdated, and the add
// that status and doctor then advise would undo that choice.
std::string judgedTool(const Invocation& invocation, const Context& context,
                       const std::vector<AgentHooks::Handler>& handlers) {
    // With --tool the answer is the tool in the context, whatever the file says; the same goes for
    // a file without entries, which also keeps front() below from an empty list.
    if (invocation.tool || handlers.empty()) {
        return context.tool;
    }
    const std::string program = handlers.front().program();
    // The program may end up as a --tool in the advice, and parse refuses one that is not UTF-8.
    // One that does not run is no choice worth keeping either.
    if (program.empty() || !text::isValidUTF8(program) || programState(program) != Program::runs) {
        return context.tool;
    }
    // One entry that differs is enough to fall back. With a default of /usr/bin/tirvelctl, entries
    // that all run /opt/t/tirvelctl are judged by the latter; if one of them runs
    // /usr/bin/tirvelctl, all are judged by the default.
    for (const AgentHooks::Handler& handler : handlers) {
        if (handler.program() != program) {
            return context.tool;
        }
    }
    return program;
}

// "tirvel-hooks add claude", with the --tool that keeps the program the entries are judged by.
std::string addAdvice(Agent agent, const std::string& judged, const Context& context) {
    std::string advice = "run tirvel-hooks add " + std::string(agent.rawValue());
    // The option is left out when the default already gives the same tool, which keeps the advised
    // command short. Otherwise the path is quoted for the shell, since the line is meant to be
    // pasted.
    if (judged != context.tool) {
        advice += " --tool " + shellWord(judged);
    }
    return advice;
}

// Whether `all` brought the agent in without its name: then it is skipped when not installed.
bool onlyThroughAll(const Invocation& invocation, Agent agent) {
    // "add claude all" makes this false for claude, which was written out, and true for the rest.
    // With no agents given it is true for each, which doctor allows for.
    return std::find(invocation.named.begin(), invocation.named.end(), agent) == invocation.named.end();
}

// One agent's part of the run: a line on `out`, or a failure returned for `err`.
Result<std::string, std::string> runAgent(const Invocation& invocation, const Context& context, Agent agent) {
    // Expects status, add or remove, the commands that run lets through to it. A success may be an
    // empty text, as for a dry run that would change nothing.
    const AgentHookFile file = fileOf(context, agent);
    const std::string name(agent.rawValue());
    const bool removal = invocation.command == Command::remove;
    auto fail = [&](const AgentHookFile::Error& error) {
        return failure(describe(context, file, error, removal));
    };

    if (invocation.command == Command::status) {
        // status asks for the edit that add would make but uses only the text before it. A file
        // that add could not handle therefore fails here too, with the same message.
        auto edit = file.adding(context.tool);
        if (!edit) {
            return fail(edit.error());
        }
        const auto handlers = AgentHooks::handlers(edit->before, agent);
        // The edit was made with the tool in the context, but the state is asked for with this
        // one, so hooks that consistently run another working tirvelctl can be called added.
        const std::string judged = judgedTool(invocation, context, handlers);
        auto state = AgentHooks::state(edit->before, agent, judged);
        if (!state) {
            return fail(AgentHookFile::Error(state.error()));
        }
        std::string line = name + " " + stateName(*state) + " " + shownPath(file);
        std::vector<std::string> notes;
        if (judged != context.tool) {
            notes.push_back("hooks run " + shown(judged));
        }
        for (const auto& [program, problem] : brokenPrograms(handlers)) {
            notes.push_back((problem == Program::missing ? "program missing: " : "program not executable: ") +
                            shown(program));
        }
        // Without handlers there is nothing to review, and config.toml is not read.
        if (agent == Agent::codex && !handlers.empty()) {
            const Review review = codexReview(context, file, handlers);
            // Only one of the three notes is given. An unknown review comes first because the
            // other two rest on records that could not be read.
            if (review.unknown) {
                notes.push_back("review in Codex unknown: " + *review.unknown);
            } else if (review.unreviewed > 0) {
                notes.emplace_back("not yet reviewed in Codex");
            } else if (!review.disabled.empty()) {
                notes.emplace_back("turned off in Codex");
            }
        }
        // The first note opens the bracket and the others follow a semicolon, such as "(program
        // missing: /x; not yet reviewed in Codex)". The return below closes it only when there was
        // a note.
        for (std::size_t index = 0; index < notes.size(); ++index) {
            line += (index == 0 ? " (" : "; ") + notes[index];
        }
        return line + (notes.empty() ? "\n" : ")\n");
    }

    const bool adding = invocation.command == Command::add;
    // add alone needs the folder to be there; remove goes on without this test. It stands before
    // the dry run, so that add --dry-run fails in the same way as add.
    if (adding && !file.isSetUp()) {
        return failure("there is no folder " + shownFolder(file) + "; is " + std::string(agent.title()) +
                       " installed?");
    }
    if (invocation.dryRun) {
        auto edit = adding ? file.adding(context.tool) : file.removing();
        if (!edit) {
            return fail(edit.error());
        }
        // No diff means no output at all, and the run still counts as a success. Past this test
        // the edit has a text to write, which the next statement reads without asking.
        if (!edit->changes()) {
            return std::string();
        }
        // A file that does not exist yet is compared as empty and named /dev/null on the old side,
        // the usual way for a unified diff to show a new file.
        return unifiedDiff(edit->before.value_or(""), *edit->after,
                           edit->before ? shownPath(file) : "/dev/null", shownPath(file));
    }
    auto change = adding ? file.add(context.tool) : file.remove();
    if (!change) {
        return fail(change.error());
    }
    std::string line;
    switch (change->outcome) {
        case AgentHookFile::Outcome::unchanged:
            // Returns before the note about Codex: when nothing was written there is no new hook
            // to review.
            return name + " unchanged " + shownPath(file) + "\n";
        case AgentHookFile::Outcome::created:
            line = name + " changed " + shownPath(file) + " (new file)\n";
            break;
        case AgentHookFile::Outcome::replaced:
            line =
                name + " changed " + shownPath(file) + " (backup: " + shown(context, *change->backup) + ")\n";
            break;
    }
    // Codex runs a new or changed hook only once the user has trusted it there; until then it skips
    // the hook without a word. That trust is the user's to give, so it is asked for, never written.
    if (adding && agent == Agent::codex) {
        line +=
            "codex: Codex skips new or changed hooks until you review them: " + std::string(reviewAdvice) +
            "\n";
    }
    return line;
}

// The doctor's report: a line per check, "ok: " for what holds and "fix: " with what to do.
class Report {
public:
    // Each call adds one finished line; the line feed is added here, so callers pass text without
    // one.
    void ok(const std::string& text) { out_ += "ok: " + text + "\n"; }
    void fix(const std::string& text) {
        out_ += "fix: " + text + "\n";
        // Nothing sets this back, so one fix line among many ok lines is enough for doctor to
        // return 1.
        failed_ = true;
    }
    void skip(const std::string& text) { out_ += "skip: " + text + "\n"; }
    const std::string& text() const { return out_; }
    bool failed() const { return failed_; }

private:
    std::string out_;
    bool failed_ = false;
};

// The map carries one variable at most, and an absent one has no entry. checkSocket uses that to
// tell whether the path was the user's own choice and words its advice accordingly.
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
    // Passed on as a function, which looks for the bundle when it is called. It gives nothing when
    // the tool lies in no bundle or the bundle has no identifier.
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
    // Advice is compared with what is there already, because several candidates often need the
    // same step; it is then said once at the end of the line instead of after each problem.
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
            // The length comes first: such a path is no use for a socket whatever lies there, and
            // looking at the file could hide the real reason.
            if (connected.error().kind == UnixSocket::Failure::Case::pathTooLong) {
                problem(shownPath + ": the path is " + std::to_string(path.size()) +
                            " bytes long, and a socket's path can be at most " +
                            std::to_string(platform::socketPathLimit) + " bytes",
                        fromVariable ? "set TIRVEL_SOCKET to a shorter path"
                                     : "give the socket a shorter path with TIRVEL_SOCKET");
            } else if (::stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
                // The kind is read through links. A socket has been ruled out by the condition, so
                // "a file" is what remains when none of the tests fits.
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
                // Either the path does not exist or a socket file is left without a listener;
                // starting the application is the remedy in both cases.
                problem(shownPath + ": nothing listens there", "start Tirvel");
            } else {
                // No advice goes with other failures, as their cause is not known here. The
                // system's description is made visible first, like any text that may quote a path.
                problem(shownPath + ": " + text::visible(connected.error().description()), "");
            }
            continue;
        }
        // A plain descriptor, so every way out of this turn of the loop has to close it: once when
        // the peer is refused, and once after the exchange below.
        const int fd = *connected;
        // Asked before anything is written, so that no request reaches a program of another user.
        // Such a socket does not end the search.
        if (!UnixSocket::peerIsCurrentUser(fd)) {
            ::close(fd);
            problems.push_back(shownPath +
                               ": a program of another user listens there, which tirvelctl refuses");
            continue;
        }
        // OpenSSH serves a socket forwarded with -R or RemoteForward itself; the application is at
        // the far end of the connection.
        const std::optional<std::string> peer = platform::peerProcessName(fd);
        const bool forwarded = peer && peer->starts_with("sshd");
        ControlRequest request;
        request.command = ControlRequest::Command::current;
        // Stays empty when the request cannot be written, when no line comes back, and when the
        // line does not decode. The three are one result here: there is no answer.
        std::optional<ControlResponse> response;
        if (UnixSocket::write(ControlCoding::line(request), fd)) {
            LineReader reader(fd);
            if (std::optional<std::string> line = reader.next()) {
                auto decoded = ControlCoding::decode<ControlResponse>(*line);
                if (decoded) {
                    response = std::move(decoded).value();
                }
            }
        }
        ::close(fd);
        const std::string through = forwarded ? ", a socket forwarded over SSH" : "";
        // Any line that decodes as a response counts, even one that reports an error, because only
        // a program that speaks the protocol would send it.
        if (response) {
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
    // Reached only when the loop ran out of candidates; each connection to a program of this user
    // returned above with its own line. All problems go into one fix line, followed by the advice.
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
    const char* value = std::getenv(std::string(FolderMap::variable).c_str());
    if (value == nullptr || *value == '\0') {
        return;
    }
    const std::string name(FolderMap::variable);
    const auto map = FolderMap::parse(value);
    if (!map) {
        // Pairs are counted from 0 in the error, so index 2 is shown as "pair 3", the way a person
        // would count along the variable.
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
        // A single bad pair spoils the whole map, which is why the text says that no folder is
        // mapped and not just this one.
        report.fix(name + ": " + pair + why + ", so tirvelctl maps no folder; write remote=local pairs " +
                   "separated by \":\", such as /home/me/src=/Users/me/src");
        return;
    }
    const std::string here = files::currentDirectory();
    // The pair that applied is shown beside the result, so that with several pairs the reader can
    // see which of them did it.
    if (const FolderMap::Pair* pair = map->matching(here)) {
        report.ok(name + ": " + shown(here) + " is sent as " + shown(map->map(here)) + " (" +
                  shown(pair->remote + "=" + pair->local) + ")");
    } else {
        report.ok(name + ": no pair maps " + shown(here) + ", which is sent as it is");
    }
}

void checkAgent(Report& report, const Invocation& invocation, const Context& context, Agent agent,
                bool named) {
    const AgentHookFile file = fileOf(context, agent);
    const std::string name(agent.rawValue());
    if (!file.isSetUp()) {
        const std::string text = name + ": there is no folder " + shownFolder(file);
        // An agent asked for by name must be there, so its absence is a fix. One that was only
        // swept in is skipped, and the exit status does not suffer.
        if (named) {
            report.fix(text + "; is " + std::string(agent.title()) + " installed?");
        } else {
            report.skip(text + " (" + std::string(agent.title()) + " is not set up)");
        }
        return;
    }
    auto edit = file.adding(context.tool);
    if (!edit) {
        report.fix(name + ": " + describe(context, file, edit.error()));
        return;
    }
    const auto handlers = AgentHooks::handlers(edit->before, agent);
    const std::string judged = judgedTool(invocation, context, handlers);
    // Worked out once for all the messages below, so that each of them advises the same command
    // with the same --tool.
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
            // Ends the check, since the remaining tests are about the programs and the review of
            // hooks that are not there.
            return;
        case AgentHooks::State::outdated:
            report.fix(name + ": the hooks in " + shownPath(file) + running +
                       " differ from what add would write (another tirvelctl, or an event missing); " +
                       again);
            break;
        case AgentHooks::State::added:
            report.ok(name + ": hooks added in " + shownPath(file) + running);
            break;
    }
    const auto broken = brokenPrograms(handlers);
    // Runs for outdated as well as added hooks: entries can be exactly what add would write and
    // still name a program that has since been removed.
    for (const auto& [program, problem] : broken) {
        report.fix(
            name + ": the hooks run " + shown(program) +
            (problem == Program::missing ? ", which does not exist" : ", which is not an executable file") +
            "; " + again + " (with --tool <path> when tirvelctl is elsewhere)");
    }
    // The good news is given only if no program is broken, so a reader does not have to pick the
    // failing one from a mixed list.
    if (broken.empty()) {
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
        // One line at most comes from this chain. Unread records hide the counts, and a missing
        // review is told before a hook that is turned off, so a second run may bring up the next
        // obstacle.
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

// The checks run in a fixed order and each adds its lines to the same report; a failed one does
// not stop those after it.
int doctor(const Invocation& invocation, const Context& context, std::string& out) {
    Report report;
    checkSocket(report, context);
    checkFolderMap(report);
    const bool named = !invocation.agents.empty();
    const std::vector<Agent> agents =
        named ? invocation.agents
              : std::vector<Agent>(AgentHooks::allCases.begin(), AgentHooks::allCases.end());
    for (Agent agent : agents) {
        // The first half of the condition covers a run without agents, where `named` in the
        // invocation is empty and no absence is to be held against the user.
        checkAgent(report, invocation, context, agent, named && !onlyThroughAll(invocation, agent));
    }
    out.append(report.text());
    return report.failed() ? 1 : 0;
}

}  // namespace

// Returns 0 on success and 1 on failure; 2 is left to main for a command line that could not be
// understood. help, version and snippet are answered before a home folder is looked for, so they
// work without one.
int run(const Invocation& invocation, std::string& out, std::string& err, std::string_view program) {
    switch (invocation.command) {
        case Command::help:
            out.append(invocation.topic ? commandUsage(*invocation.topic) : std::string(usage));
            return 0;
        case Command::version:
            out.append(Bundle::versionText(Bundle::runningToolInfo()));
            out.push_back('\n');
            return 0;
        case Command::snippet: {
            auto tool =
                invocation.tool ? Result<std::string, std::string>(*invocation.tool) : defaultTool(program);
            if (!tool) {
                err.append("tirvel-hooks: " + tool.error() + "\n");
                return 1;
            }
            // parse lets snippet through with exactly one agent word that is not "all", which is
            // what makes front() valid here.
            out.append(AgentHooks::snippet(invocation.agents.front(), *tool));
            return 0;
        }
        case Command::status:
        case Command::add:
        case Command::remove:
        case Command::doctor:
            break;
    }

    Context context;
    // Kept apart from the path itself, because a --home that equals the usual home folder still
    // has to switch off the variables that move the agents' folders.
    context.homeGiven = invocation.home.has_value();
    context.home = invocation.home ? *invocation.home : platform::homeFolder();
    if (context.home.empty()) {
        err.append("tirvel-hooks: cannot find the home folder; give it with --home\n");
        return 1;
    }
    context.realHome = files::resolvedPath(context.home).value_or(context.home);
    // remove does not look for a tool, so the hooks can still be taken out after tirvelctl itself
    // is gone.
    if (invocation.command != Command::remove) {
        auto tool =
            invocation.tool ? Result<std::string, std::string>(*invocation.tool) : defaultTool(program);
        if (!tool) {
            err.append("tirvel-hooks: " + tool.error() + "\n");
            return 1;
        }
        context.tool = *tool;
    }
    // Checked for add alone, the command that would write the path into the settings. status and
    // doctor may be asked about a path that does not run.
    if (invocation.command == Command::add && invocation.tool) {
        if (auto problem = toolProblem(context.tool)) {
            err.append("tirvel-hooks: " + *problem + "\n");
            return 1;
        }
    }
    // Leaves before the test for installed agents, as doctor reports a missing one in its own
    // words and has checks that concern no agent.
    if (invocation.command == Command::doctor) {
        return doctor(invocation, context, out);
    }

    // `all` means the agents that are installed: one that is not is named and passed over. When
    // none is, there is nothing the command could do, which a script must see.
    auto skipped = [&](Agent agent) {
        // Asks the file system each time, and only for agents that came in through "all". One that
        // was named goes on to runAgent, which decides for itself whether a missing folder is a
        // failure.
        return onlyThroughAll(invocation, agent) && !fileOf(context, agent).isSetUp();
    };
    // parse has made sure that there is at least one agent; for an empty list all_of would be
    // true. One agent that is installed or named is enough to go on.
    if (std::all_of(invocation.agents.begin(), invocation.agents.end(), skipped)) {
        std::string folders;
        for (std::size_t index = 0; index < invocation.agents.size(); ++index) {
            // Joins the folders as a sentence would: nothing before the first, " or " before the
            // last and a comma elsewhere, so three read "A, B or C" and two "A or B".
            folders += index == 0 ? "" : index + 1 == invocation.agents.size() ? " or " : ", ";
            folders += shownFolder(fileOf(context, invocation.agents[index]));
        }
        err.append("tirvel-hooks: no agent is installed: there is no " + folders + "\n");
        return 1;
    }
    // Remembers a failure while the loop goes on to the next agent. What other agents printed or
    // changed stays, so a status of 1 does not mean that nothing was done.
    int status = 0;
    for (Agent agent : invocation.agents) {
        if (skipped(agent)) {
            out.append(std::string(agent.rawValue()) + " skipped: not installed (no " +
                       shownFolder(fileOf(context, agent)) + ")\n");
            continue;
        }
        auto result = runAgent(invocation, context, agent);
        if (result) {
            out.append(*result);
        } else {
            err.append("tirvel-hooks: " + std::string(agent.rawValue()) + ": " + result.error() + "\n");
            status = 1;
        }
    }
    return status;
}

// Neither prints nor exits: the caller gets the text for both streams in `out` and `err`, and the
// exit status as the return value. Both strings are appended to, so what they already held is
// kept.
int main(const std::vector<std::string>& arguments, std::string& out, std::string& err,
         std::string_view program) {
    auto invocation = parse(arguments);
    if (!invocation) {
        // As tirvelctl writes it: the message, an empty line, and the usage to put it right by.
        const UsageError& error = invocation.error();
        err.append("tirvel-hooks: " + error.message + "\n\n");
        // A mistake made after a known command gets that command's short usage. A missing or
        // unknown command has none, and the general text lists what there is.
        err.append(error.command ? commandUsage(*error.command) : std::string(usage));
        return 2;
    }
    return run(*invocation, out, err, program);
}

}  // namespace tirvel::hooks
