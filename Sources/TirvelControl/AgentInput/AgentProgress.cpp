/*
 * Reduces hook input of Claude, Codex or Cursor to an activity report with folder and session. The
 * parse overloads resolve the agent name and end in one parseObject, which determines activity,
 * folder and session in turn and gives up at the first that is absent. Only then does it add the
 * details that suit the activity: the task of a new prompt, or the identity of a finished tool
 * call.
 */
#include "TirvelControl/AgentInput/AgentProgress.hpp"

#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel {
namespace {

// Cursor's hook names differ in case and wording from the ones Claude and Codex share, so each
// group is matched separately and exactly.
std::optional<AgentActivity> activityOf(const json::Value& input, const std::string& event, Agent agent) {
    if (agent == Agent::cursor) {
        if (event == "beforeSubmitPrompt") {
            return AgentActivity::started;
        }
        if (event == "postToolUse") {
            return AgentActivity::working;
        }
        if (event == "sessionEnd") {
            return AgentActivity::ended;
        }
        if (event == "stop") {
            const std::string* status = json::string(input, "status");
            // Only an aborted stop ends activity here. Completed and failed stops are left to the
            // attention events, where cursorObject in turn ignores the aborted ones.
            if (status != nullptr && *status == "aborted") {
                return AgentActivity::ended;
            }
        }
        return std::nullopt;
    }
    if (event == "UserPromptSubmit") {
        return AgentActivity::started;
    }
    if (event == "PostToolUse") {
        return AgentActivity::working;
    }
    if (event == "SessionEnd") {
        return AgentActivity::ended;
    }
    return std::nullopt;
}

// For Cursor this picks the first valid workspace root, the same choice cursorObject makes, so
// both reports of a session name the same folder.
std::optional<std::string> folderOf(const json::Value& input, Agent agent) {
    if (agent == Agent::cursor) {
        const auto roots = json::strings(input, "workspace_roots");
        if (!roots) {
            return std::nullopt;
        }
        for (const std::string& root : *roots) {
            if (AgentProgress::validFolder(root)) {
                return root;
            }
        }
        return std::nullopt;
    }
    const std::string* cwd = json::string(input, "cwd");
    if (cwd == nullptr || !AgentProgress::validFolder(*cwd)) {
        return std::nullopt;
    }
    return *cwd;
}

// Strips what the agent wraps around a prompt, then shortens the rest to its summary. An absent
// result does not stop the report; the activity still counts as started, only without a task.
std::optional<std::string> taskOf(const json::Value& input, Agent agent) {
    const std::string* prompt = json::string(input, "prompt");
    if (prompt == nullptr) {
        return std::nullopt;
    }
    switch (agent.value()) {
        case Agent::claude: {
            const auto body = AgentNotification::claudeMessageBody(*prompt);
            return body ? AgentNotification::summary(std::string_view(*body)) : std::nullopt;
        }
        case Agent::codex: {
            // A prompt that answers the agent's own question is not a task the user typed.
            const auto body = AgentNotification::codexTaskBody(*prompt);
            return body ? AgentNotification::summary(std::string_view(*body)) : std::nullopt;
        }
        case Agent::cursor:
            return AgentNotification::summary(std::string_view(*prompt));
    }
    return std::nullopt;
}

}  // namespace

// The path is tested as text only, without asking whether the folder exists. "/" passes, while "",
// "app" and "~/app" fail for want of a leading slash. NUL is searched for because a string_view
// can hold one in its middle.
bool AgentProgress::validFolder(std::string_view folder) {
    return folder.starts_with('/') && folder.find('\0') == std::string_view::npos &&
           !text::containsNewline(folder);
}

std::optional<AgentProgress> AgentProgress::parse(std::string_view hookInput, std::string_view agent) {
    // The name is resolved before parsing, so an unknown agent costs no JSON work.
    const auto which = Agent::fromRawValue(agent);
    if (!which) {
        return std::nullopt;
    }
    const auto parsed = json::parseObject(hookInput);
    return parsed ? parseObject(*parsed, *which) : std::nullopt;
}

std::optional<AgentProgress> AgentProgress::parseObject(const json::Value& input, std::string_view agent) {
    const auto which = Agent::fromRawValue(agent);
    return which ? parseObject(input, *which) : std::nullopt;
}

std::optional<AgentProgress> AgentProgress::parseObject(const json::Value& input, Agent agent) {
    if (!input.is_object() || input.empty()) {
        return std::nullopt;
    }
    // Subagents and nested tool calls report through their parent session.
    if (input.contains("agent_id") || input.contains("parent_tool_call_id")) {
        return std::nullopt;
    }
    const std::string* event = json::string(input, "hook_event_name");
    if (event == nullptr) {
        return std::nullopt;
    }
    // Most hook events are not activity; they leave before the folder and session checks.
    const auto activity = activityOf(input, *event, agent);
    if (!activity) {
        return std::nullopt;
    }
    auto folder = folderOf(input, agent);
    if (!folder) {
        return std::nullopt;
    }
    // The member that holds the session differs by agent, hence the key comes from the agent. A
    // report without a valid session is dropped.
    auto session = AgentNotification::identifier(json::member(input, agent.sessionKey()));
    if (!session) {
        return std::nullopt;
    }

    // The values follow the order in which the fields are declared, so a reordering of the fields
    // must be repeated here.
    AgentProgress progress{*activity, std::move(*folder), std::move(*session), std::nullopt, std::nullopt};
    if (*activity == AgentActivity::started) {
        progress.task = taskOf(input, agent);
    } else if (*activity == AgentActivity::working) {
        if (const std::string* tool = json::string(input, "tool_name")) {
            // Built from the tool name and the raw input just as permissionRequest does it, so a
            // finished call can be matched with the request that preceded it. Changing one side
            // alone would break that match.
            progress.toolCall = AgentPermission::fingerprint(*tool, json::member(input, "tool_input"));
        }
    }
    return progress;
}

}  // namespace tirvel
