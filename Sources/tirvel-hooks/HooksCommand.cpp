#include "HooksCommand.hpp"

#include <cstdlib>

#include "LineDiff.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

namespace tirvel::hooks {

using AgentHooks::Agent;

const std::string_view usage =
    "usage: tirvel-hooks status <agent>... [--home <folder>] [--tool <path>]\n"
    "       tirvel-hooks add <agent>... [--home <folder>] [--tool <path>] [--dry-run]\n"
    "       tirvel-hooks remove <agent>... [--home <folder>] [--dry-run]\n"
    "       tirvel-hooks snippet <agent> [--tool <path>]\n"
    "       tirvel-hooks version\n"
    "\n"
    "Installs the hooks through which coding agents report to Tirvel, without the application.\n"
    "<agent> is claude, codex, cursor, or all for the three.\n"
    "\n"
    "  --home <folder>  the home folder whose settings files are edited (default: yours)\n"
    "  --tool <path>    the tirvelctl the hooks run (default: the one next to tirvel-hooks)\n"
    "  --dry-run        show what would change as a unified diff, and write nothing\n";

namespace {

enum Option : unsigned { homeOption = 1, toolOption = 2, dryRunOption = 4 };

struct CommandName {
    std::string_view name;
    Command command;
    unsigned options;
};

constexpr CommandName commands[] = {
    {"status", Command::status, homeOption | toolOption},
    {"add", Command::add, homeOption | toolOption | dryRunOption},
    {"remove", Command::remove, homeOption | dryRunOption},
    {"snippet", Command::snippet, toolOption},
    {"version", Command::version, 0},
};

Failure<std::string> usageError(std::string message) {
    return failure(std::move(message));
}

std::string_view displayName(Agent agent) {
    switch (agent.value()) {
        case Agent::claude:
            return "Claude";
        case Agent::codex:
            return "Codex";
        case Agent::cursor:
            return "Cursor";
    }
    return "";
}

void addAgent(std::vector<Agent>& agents, Agent agent) {
    for (Agent present : agents) {
        if (present == agent) {
            return;
        }
    }
    agents.push_back(agent);
}

}  // namespace

Result<Invocation, std::string> parse(const std::vector<std::string>& arguments) {
    Invocation invocation;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return invocation;
        }
    }
    if (arguments.empty()) {
        return usageError("missing command");
    }
    const CommandName* found = nullptr;
    for (const CommandName& candidate : commands) {
        if (arguments[0] == candidate.name) {
            found = &candidate;
        }
    }
    if (!found) {
        return usageError("unknown command '" + arguments[0] + "'");
    }
    invocation.command = found->command;

    std::size_t agentWords = 0;
    bool sawAll = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!argument.starts_with("-") || argument == "-") {
            ++agentWords;
            if (argument == "all") {
                sawAll = true;
                for (Agent agent : AgentHooks::allCases) {
                    addAgent(invocation.agents, agent);
                }
            } else if (auto agent = Agent::fromRawValue(argument)) {
                addAgent(invocation.agents, *agent);
            } else {
                return usageError("unknown agent '" + argument + "' (expected claude, codex, cursor or all)");
            }
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        unsigned option = 0;
        if (name == "--home") {
            option = homeOption;
        } else if (name == "--tool") {
            option = toolOption;
        } else if (name == "--dry-run") {
            option = dryRunOption;
        } else {
            return usageError("unknown option '" + name + "'");
        }
        if ((found->options & option) == 0) {
            return usageError(name + " does not apply to " + std::string(found->name));
        }
        if (option == dryRunOption) {
            if (equals != std::string::npos) {
                return usageError("--dry-run takes no value");
            }
            if (invocation.dryRun) {
                return usageError("--dry-run given twice");
            }
            invocation.dryRun = true;
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (index + 1 < arguments.size()) {
            value = arguments[++index];
        } else {
            return usageError(name + " needs a value");
        }
        if (value.empty()) {
            return usageError(name + " needs a value");
        }
        std::optional<std::string>& slot = option == homeOption ? invocation.home : invocation.tool;
        if (slot) {
            return usageError(name + " given twice");
        }
        if (option == toolOption) {
            // The hook runs from whatever folder the agent works in; only an absolute path finds the tool.
            if (!value.starts_with('/')) {
                return usageError("--tool needs an absolute path");
            }
            // The path goes into a JSON settings file, which holds only UTF-8 text.
            if (!text::isValidUTF8(value)) {
                return usageError("--tool is not a UTF-8 path");
            }
        }
        slot = std::move(value);
    }

    const std::string commandName(found->name);
    if (invocation.command == Command::version) {
        if (agentWords > 0) {
            return usageError("version takes no arguments");
        }
    } else if (invocation.command == Command::snippet) {
        if (agentWords != 1 || sawAll) {
            return usageError("snippet takes exactly one agent: claude, codex or cursor");
        }
    } else if (invocation.agents.empty()) {
        return usageError(commandName + " needs at least one agent: claude, codex, cursor or all");
    }
    return invocation;
}

namespace {

struct Context {
    std::string home;
    std::string realHome;  // `home` with links resolved, to recognise resolved paths below it
    std::string tool;
};

std::string resolvedPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        return path;
    }
    std::string result(real);
    std::free(real);
    return result;
}

// Paths below the home folder are shown from "~", as the settings files themselves are.
std::string shown(const Context& context, const std::string& path) {
    for (const std::string* base : {&context.realHome, &context.home}) {
        std::string prefix = *base;
        if (prefix.empty()) {
            continue;
        }
        if (prefix.back() != '/') {
            prefix.push_back('/');
        }
        if (path.starts_with(prefix)) {
            return "~/" + path.substr(prefix.size());
        }
    }
    return path;
}

// The tirvelctl that lies next to this executable, links resolved, so that the hooks keep working
// however the tool was reached.
Result<std::string, std::string> defaultTool() {
    const auto executable = platform::executablePath();
    const std::string missing = "cannot find tirvelctl next to tirvel-hooks; give its path with --tool";
    if (!executable) {
        return failure(missing);
    }
    const std::size_t slash = executable->rfind('/');
    const std::string candidate =
        (slash == std::string::npos ? std::string(".") : executable->substr(0, slash)) + "/tirvelctl";
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (!real) {
        return failure(missing + " (looked for " + candidate + ")");
    }
    std::string tool(real);
    std::free(real);
    if (!text::isValidUTF8(tool)) {
        return failure(std::string("the path of tirvelctl is not UTF-8; give another with --tool"));
    }
    return tool;
}

std::string describe(const Context& context, const AgentHookFile& file, const AgentHookFile::Error& error) {
    if (const AgentHooks::Problem* problem = error.problem()) {
        if (problem->kind == AgentHooks::Problem::Kind::syntax) {
            return file.displayPath() + " is not valid JSON (line " + std::to_string(problem->line) + ")";
        }
        return file.displayPath() + " does not have the shape of " + std::string(displayName(file.agent)) +
               "'s settings";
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
    }
    return what + shown(context, failed.path) + ": " + failed.systemText();
}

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

// One agent's part of the run: a line on `out`, or a failure returned for `err`.
Result<std::string, std::string> runAgent(const Invocation& invocation, const Context& context, Agent agent) {
    const AgentHookFile file(agent, context.home);
    const std::string name(agent.rawValue());
    auto fail = [&](const AgentHookFile::Error& error) { return failure(describe(context, file, error)); };

    if (invocation.command == Command::status) {
        auto state = file.state(context.tool);
        if (!state) {
            return fail(state.error());
        }
        return name + " " + stateName(*state) + " " + file.displayPath() + "\n";
    }

    const bool adding = invocation.command == Command::add;
    if (adding && !file.isSetUp()) {
        return failure(std::string("there is no folder ~/") + std::string(agent.folder()) + "; is " +
                       std::string(displayName(agent)) + " installed?");
    }
    if (invocation.dryRun) {
        auto edit = adding ? file.adding(context.tool) : file.removing();
        if (!edit) {
            return fail(edit.error());
        }
        if (!edit->changes()) {
            return std::string();
        }
        return unifiedDiff(edit->before.value_or(""), *edit->after,
                           edit->before ? file.displayPath() : "/dev/null", file.displayPath());
    }
    auto change = adding ? file.add(context.tool) : file.remove();
    if (!change) {
        return fail(change.error());
    }
    switch (change->outcome) {
        case AgentHookFile::Outcome::unchanged:
            return name + " unchanged " + file.displayPath() + "\n";
        case AgentHookFile::Outcome::created:
            return name + " changed " + file.displayPath() + " (new file)\n";
        case AgentHookFile::Outcome::replaced:
            return name + " changed " + file.displayPath() + " (backup: " + shown(context, *change->backup) +
                   ")\n";
    }
    return std::string();
}

}  // namespace

int run(const Invocation& invocation, std::string& out, std::string& err) {
    switch (invocation.command) {
        case Command::help:
            out.append(usage);
            return 0;
        case Command::version:
            out.append(Bundle::versionText(Bundle::runningToolInfo()));
            out.push_back('\n');
            return 0;
        case Command::snippet: {
            auto tool = invocation.tool ? Result<std::string, std::string>(*invocation.tool) : defaultTool();
            if (!tool) {
                err.append("tirvel-hooks: " + tool.error() + "\n");
                return 1;
            }
            out.append(AgentHooks::snippet(invocation.agents.front(), *tool));
            return 0;
        }
        case Command::status:
        case Command::add:
        case Command::remove:
            break;
    }

    Context context;
    context.home = invocation.home ? *invocation.home : platform::homeFolder();
    if (context.home.empty()) {
        err.append("tirvel-hooks: cannot find the home folder; give it with --home\n");
        return 1;
    }
    context.realHome = resolvedPath(context.home);
    if (invocation.command != Command::remove) {
        auto tool = invocation.tool ? Result<std::string, std::string>(*invocation.tool) : defaultTool();
        if (!tool) {
            err.append("tirvel-hooks: " + tool.error() + "\n");
            return 1;
        }
        context.tool = *tool;
    }

    int status = 0;
    for (Agent agent : invocation.agents) {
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

int main(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
    auto invocation = parse(arguments);
    if (!invocation) {
        err.append("tirvel-hooks: " + invocation.error() + "\n");
        err.append(usage);
        return 2;
    }
    return run(*invocation, out, err);
}

}  // namespace tirvel::hooks
