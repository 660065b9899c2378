// tirvel-hooks' status, add and remove, and what they share with the doctor: the run's context,
// shown paths, the programs the hooks run, a settings file's problems in words and Codex's review.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "HooksInternal.hpp"
#include "LineDiff.hpp"
#include "TirvelControl/Installation/CodexHookReview.hpp"
#include "TirvelControl/Installation/OrderedJSON.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"
#include "TirvelControl/Tool/Bundle.hpp"

namespace tirvel::hooks {

namespace detail {

// The path with links resolved, or as it is when it cannot be.
std::string resolvedPath(const std::string& path) {
    return files::resolvedPath(path).value_or(path);
}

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
    for (const std::string* base : {&context.realHome, &context.home}) {
        std::string prefix = *base;
        if (prefix.empty()) {
            continue;
        }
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
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return shown(word + "'");
}

// The variable that moves an agent's folder, as the agent itself reads it.
std::optional<std::string> relocatedFolder(const Context& context, Agent agent) {
    if (context.homeGiven) {
        return std::nullopt;
    }
    const std::string name(agent.folderVariable());
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value || *value == '\0') {
        return std::nullopt;
    }
    return absolute(value);
}

AgentHookFile fileOf(const Context& context, Agent agent) {
    return AgentHookFile(agent, context.home, relocatedFolder(context, agent));
}

Program programState(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return Program::missing;
    }
    return S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0 ? Program::runs
                                                                        : Program::notExecutable;
}

bool isExecutableFile(const std::string& path) {
    return programState(path) == Program::runs;
}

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
    std::string_view list = path ? path : "";
    while (true) {
        const std::size_t colon = list.find(':');
        std::string entry(list.substr(0, colon));
        if (entry.empty()) {
            entry = ".";
        }
        const std::string candidate = entry + "/" + name;
        if (isExecutableFile(candidate)) {
            return folderOf(absolute(candidate));
        }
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
    if (auto folder = reachedFolder(program)) {
        std::string candidate = *folder + "/tirvelctl";
        while (candidate.starts_with("./")) {
            candidate.erase(0, 2);
        }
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
        const std::size_t fault = std::min(error.byte > 0 ? error.byte - 1 : 0, content.size());
        const std::string_view before = content.substr(0, fault);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineFeed = before.rfind('\n');
        const std::string_view start = before.substr(lineFeed == std::string_view::npos ? 0 : lineFeed + 1);
        std::size_t column = 1;
        for (std::size_t offset = 0; offset < start.size(); ++column) {
            (void)text::decode(start, offset);
        }
        std::string reason = error.what();
        const std::size_t colon = reason.find(": ", reason.find("column "));
        reason = colon == std::string::npos ? std::string() : reason.substr(colon + 2);
        // The last token read is quoted from the file, which can hold a secret.
        if (const std::size_t quoted = reason.find("; last read:"); quoted != std::string::npos) {
            reason.erase(quoted);
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) +
               (reason.empty() ? "" : ": " + text::visible(reason));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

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
                     bool removal) {
    if (const AgentHooks::Problem* problem = error.problem()) {
        if (problem->kind == AgentHooks::Problem::Kind::foreignLink) {
            return "cannot follow " + shown(context, problem->link) + ": the link belongs to another user";
        }
        // The problem carries no text: the file is read again to say where it lies.
        const std::optional<std::string> content = files::readFile(file.url());
        std::string text;
        if (problem->kind == AgentHooks::Problem::Kind::syntax) {
            const std::optional<std::string> detail = content ? syntaxDetail(*content) : std::nullopt;
            text = shownPath(file) + " is not valid JSON (" +
                   (detail ? *detail : "line " + std::to_string(problem->line)) + ")";
        } else {
            const std::optional<std::string> fault =
                content ? shapeFault(*content, file.agent, removal) : std::nullopt;
            text = shownPath(file) + " does not have the shape of " + std::string(file.agent.title()) +
                   "'s settings" + (fault ? ": " + *fault : "");
        }
        const std::string location = files::resolvedPath(file.url()).value_or(file.url());
        const std::string backup = AgentHookFile::backupPath(location);
        struct stat status {};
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
            return "cannot write " + shown(context, failed.path) +
                   ": another program kept changing it; it is left as that program wrote it";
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

std::string configProblem(const Context& context, const std::string& path,
                          const CodexHookReview::Problem& problem) {
    using Kind = CodexHookReview::Problem::Kind;
    const std::string name = shown(context, path);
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
    for (const AgentHooks::Handler& handler : handlers) {
        const auto found = records->find(prefix + handler.codexKey());
        if (found == records->end() || !found->second.trusted) {
            ++review.unreviewed;
        } else if (found->second.disabled) {
            review.disabled.push_back(handler.event);
        }
    }
    return review;
}

// The programs the tool's handlers run that cannot run, each once.
std::vector<std::pair<std::string, Program>> brokenPrograms(
    const std::vector<AgentHooks::Handler>& handlers) {
    std::vector<std::pair<std::string, Program>> broken;
    std::set<std::string> seen;
    for (const AgentHooks::Handler& handler : handlers) {
        const std::string program = handler.program();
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
    if (invocation.tool || handlers.empty()) {
        return context.tool;
    }
    const std::string program = handlers.front().program();
    if (program.empty() || !text::isValidUTF8(program) || programState(program) != Program::runs) {
        return context.tool;
    }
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
    if (judged != context.tool) {
        advice += " --tool " + shellWord(judged);
    }
    return advice;
}

// Whether `all` brought the agent in without its name: then it is skipped when not installed.
bool onlyThroughAll(const Invocation& invocation, Agent agent) {
    return std::find(invocation.named.begin(), invocation.named.end(), agent) == invocation.named.end();
}

// One agent's part of the run: a line on `out`, or a failure returned for `err`.
Result<std::string, std::string> runAgent(const Invocation& invocation, const Context& context, Agent agent) {
    const AgentHookFile file = fileOf(context, agent);
    const std::string name(agent.rawValue());
    const bool removal = invocation.command == Command::remove;
    auto fail = [&](const AgentHookFile::Error& error) {
        return failure(describe(context, file, error, removal));
    };

    if (invocation.command == Command::status) {
        auto edit = file.adding(context.tool);
        if (!edit) {
            return fail(edit.error());
        }
        const auto handlers = AgentHooks::handlers(edit->before, agent);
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
        if (agent == Agent::codex && !handlers.empty()) {
            const Review review = codexReview(context, file, handlers);
            if (review.unknown) {
                notes.push_back("review in Codex unknown: " + *review.unknown);
            } else if (review.unreviewed > 0) {
                notes.emplace_back("not yet reviewed in Codex");
            } else if (!review.disabled.empty()) {
                notes.emplace_back("turned off in Codex");
            }
        }
        for (std::size_t index = 0; index < notes.size(); ++index) {
            line += (index == 0 ? " (" : "; ") + notes[index];
        }
        return line + (notes.empty() ? "\n" : ")\n");
    }

    const bool adding = invocation.command == Command::add;
    if (adding && !file.isSetUp()) {
        return failure("there is no folder " + shownFolder(file) + "; is " + std::string(agent.title()) +
                       " installed?");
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
                           edit->before ? shownPath(file) : "/dev/null", shownPath(file));
    }
    auto change = adding ? file.add(context.tool) : file.remove();
    if (!change) {
        return fail(change.error());
    }
    std::string line;
    switch (change->outcome) {
        case AgentHookFile::Outcome::unchanged:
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

}  // namespace detail

using namespace detail;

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
    context.homeGiven = invocation.home.has_value();
    context.home = invocation.home ? *invocation.home : platform::homeFolder();
    if (context.home.empty()) {
        err.append("tirvel-hooks: cannot find the home folder; give it with --home\n");
        return 1;
    }
    context.realHome = files::resolvedPath(context.home).value_or(context.home);
    if (invocation.command != Command::remove) {
        auto tool =
            invocation.tool ? Result<std::string, std::string>(*invocation.tool) : defaultTool(program);
        if (!tool) {
            err.append("tirvel-hooks: " + tool.error() + "\n");
            return 1;
        }
        context.tool = *tool;
    }
    if (invocation.command == Command::add && invocation.tool) {
        if (auto problem = toolProblem(context.tool)) {
            err.append("tirvel-hooks: " + *problem + "\n");
            return 1;
        }
    }
    if (invocation.command == Command::doctor) {
        return doctor(invocation, context, out);
    }

    // `all` means the agents that are installed: one that is not is named and passed over. When
    // none is, there is nothing the command could do, which a script must see.
    auto skipped = [&](Agent agent) {
        return onlyThroughAll(invocation, agent) && !fileOf(context, agent).isSetUp();
    };
    if (std::all_of(invocation.agents.begin(), invocation.agents.end(), skipped)) {
        std::string folders;
        for (std::size_t index = 0; index < invocation.agents.size(); ++index) {
            folders += index == 0 ? "" : index + 1 == invocation.agents.size() ? " or " : ", ";
            folders += shownFolder(fileOf(context, invocation.agents[index]));
        }
        err.append("tirvel-hooks: no agent is installed: there is no " + folders + "\n");
        return 1;
    }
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

int main(const std::vector<std::string>& arguments, std::string& out, std::string& err,
         std::string_view program) {
    auto invocation = parse(arguments);
    if (!invocation) {
        // As tirvelctl writes it: the message, an empty line, and the usage to put it right by.
        const UsageError& error = invocation.error();
        err.append("tirvel-hooks: " + error.message + "\n\n");
        err.append(error.command ? commandUsage(*error.command) : std::string(usage));
        return 2;
    }
    return run(*invocation, out, err, program);
}

}  // namespace tirvel::hooks
