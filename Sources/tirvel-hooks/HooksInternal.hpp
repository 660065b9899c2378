#pragma once

// What tirvel-hooks' commands share inside the program: the run's context, how paths are shown,
// the state of a program on disk, a settings file's problems in words, Codex's review of the hooks,
// and the doctor. Not installed, and not for the tests: they reach the program through HooksCommand.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HooksCommand.hpp"
#include "TirvelControl/Installation/AgentHooks.hpp"

namespace tirvel::hooks::detail {

using AgentHooks::Agent;

struct Context {
    std::string home;
    std::string realHome;  // `home` with links resolved, to recognise resolved paths below it
    std::string tool;
    bool homeGiven = false;  // --home: the agents' folders are those in it, whatever moves them
};

// The path with control characters made visible.
std::string shown(const std::string& path);
// The path from "~" when it lies in the home folder, with control characters made visible.
std::string shown(const Context& context, const std::string& path);
std::string shownPath(const AgentHookFile& file);
std::string shownFolder(const AgentHookFile& file);

// The agent's settings file, in the home folder or where the agent's own variable moves its folder.
AgentHookFile fileOf(const Context& context, Agent agent);

enum class Program { runs, missing, notExecutable };
Program programState(const std::string& path);

// What is wrong with a settings file, in words; `removal`: the problem came from taking the entries
// out, which reads less of the file.
std::string describe(const Context& context, const AgentHookFile& file, const AgentHookFile::Error& error,
                     bool removal = false);

// What Codex has recorded of the user's review of the tool's handlers in `file`.
struct Review {
    std::size_t handlers = 0;
    std::size_t unreviewed = 0;         // no trusted hash recorded: Codex skips the hook
    std::vector<std::string> disabled;  // turned off in Codex: each handler's event, as Codex lists it
    // Why config.toml tells nothing either way; the counts above are then empty.
    std::optional<std::string> unknown;
};
Review codexReview(const Context& context, const AgentHookFile& file,
                   const std::vector<AgentHooks::Handler>& handlers);
inline constexpr std::string_view reviewAdvice =
    "start codex and choose \"Trust all and continue\", or type /hooks and trust each one";

// The programs the tool's handlers run that cannot run, each once.
std::vector<std::pair<std::string, Program>> brokenPrograms(const std::vector<AgentHooks::Handler>& handlers);
// The tirvelctl an agent's entries are judged by.
std::string judgedTool(const Invocation& invocation, const Context& context,
                       const std::vector<AgentHooks::Handler>& handlers);
// "tirvel-hooks add claude", with the --tool that keeps the program the entries are judged by.
std::string addAdvice(Agent agent, const std::string& judged, const Context& context);
// Whether `all` brought the agent in without its name: then it is skipped when not installed.
bool onlyThroughAll(const Invocation& invocation, Agent agent);

// Checks that Tirvel answers and that each agent will run the hooks, a line each on `out`; the exit status.
int doctor(const Invocation& invocation, const Context& context, std::string& out);

}  // namespace tirvel::hooks::detail
