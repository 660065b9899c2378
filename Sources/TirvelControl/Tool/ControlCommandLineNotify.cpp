// The notify command: its options and the agent's hook input, read once, turned into the request
// for the application and what the agent's reply will need.

#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/AgentInput/AgentProgress.hpp"
#include "TirvelControl/Services/FolderMap.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <utility>

namespace tirvel::ControlCommandLine {

namespace {

// Null means the flag was not given, which callers keep apart from a flag given with an empty
// value. The pointer leads into `flags`, so it lasts as long as that map does.
const std::string* flag(const std::map<std::string, std::string>& flags, const std::string& name) {
    const auto found = flags.find(name);
    return found != flags.end() ? &found->second : nullptr;
}

std::optional<files::Bytes> hookInput(const Inputs& inputs) {
    return inputs.standardInput ? inputs.standardInput() : std::nullopt;
}

std::optional<std::int32_t> parentProcess(const Inputs& inputs) {
    return inputs.parentProcess ? inputs.parentProcess() : std::nullopt;
}

// An agent on another machine or in a container reports its own folders; the application knows them
// by their local names. A malformed map is ignored here, so that a hook never disturbs its agent:
// tirvel-hooks doctor reports it.
void mapFolders(ControlRequest& request, const Inputs& inputs) {
    const auto variable = inputs.environment.find(std::string(FolderMap::variable));
    if (variable == inputs.environment.end() || variable->second.empty()) {
        return;
    }
    const auto map = FolderMap::parse(variable->second);
    if (!map) {
        return;
    }
    // Only the folders change. A request without a working folder or permission folder simply
    // skips that step.
    if (request.cwd) {
        request.cwd = map->map(*request.cwd);
    }
    if (request.permission && request.permission->folder) {
        request.permission->folder = map->map(*request.permission->folder);
    }
}

// `progress` is taken by value so that its strings can be moved out. The folder is the flag's or
// the event's, without falling back to the current folder as a notification does, and no attention
// kind is set.
ControlRequest activityRequest(const std::string& agent, const std::string* cwdFlag, AgentProgress progress,
                               const Inputs& inputs) {
    ControlRequest request;
    request.command = ControlRequest::Command::notify;
    request.agent = agent;
    request.cwd = cwdFlag != nullptr ? *cwdFlag : std::move(progress.cwd);
    request.session = std::move(progress.session);
    request.process = parentProcess(inputs);
    request.cmux = CmuxPane::fromEnvironment(inputs.environment);
    request.activity = progress.activity;
    request.task = std::move(progress.task);
    request.toolCall = std::move(progress.toolCall);
    mapFolders(request, inputs);
    return request;
}

// The interpreters change the document only where they join a long message in its own memory; a
// permission request's document is only read, so its tool input is still whole for the reply.
std::optional<AgentNotification::Event> notification(Agent agent, json::Value& object, const Inputs& inputs) {
    switch (agent.value()) {
        case Agent::claude:
            return AgentNotification::claudeObject(std::move(object));
        case Agent::codex:
            return AgentNotification::codexObject(std::move(object), inputs.autoReviewed);
        case Agent::cursor:
            if (auto event = AgentNotification::cursorObject(object)) {
                // Cursor never asks for permission; nothing but the mark itself is taken from it.
                return AgentNotification::Event{
                    event->kind,  std::move(event->cwd), std::move(event->message), std::move(event->session),
                    std::nullopt, std::nullopt};
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Parsed notify(const std::map<std::string, std::string>& flags, const std::vector<std::string>& positional,
              const Inputs& inputs) {
    const std::string* agentFlag = flag(flags, "--agent");
    const std::string* kindFlag = flag(flags, "--kind");
    const std::string* cwdFlag = flag(flags, "--cwd");
    const std::string* messageFlag = flag(flags, "--message");

    // The hook input is parsed once, here; the request and the reply are both taken from this.
    std::optional<json::Value> object;
    std::optional<AgentNotification::Event> event;
    if (agentFlag != nullptr) {
        if (const auto agent = Agent::named(*agentFlag)) {
            std::optional<files::Bytes> bytes = hookInput(inputs);
            if (!bytes) {
                return Parsed::nothing();
            }
            object = json::parseObject(bytes->view());
            // The document holds all that is taken from the input: its memory goes back now, for the
            // preview and the request to reuse rather than to take pages of their own.
            bytes.reset();
            if (!object) {
                return Parsed::nothing();
            }
            if (auto progress = AgentProgress::parseObject(*object, *agent)) {
                return Parsed::run(activityRequest(*agentFlag, cwdFlag, std::move(*progress), inputs),
                                   Format::text);
            }
            event = notification(*agent, *object, inputs);
            if (!event) {
                return Parsed::nothing();
            }
        } else if (kindFlag == nullptr) {
            return Parsed::usage("Unknown agent " + *agentFlag +
                                 ": use claude, codex or cursor, or give --kind.");
        } else if (!positional.empty()) {
            return Parsed::usage("notify takes options only.");
        }
    } else if (!positional.empty()) {
        return Parsed::usage("notify takes options only.");
    }

    ControlRequest request;
    request.command = ControlRequest::Command::notify;
    if (kindFlag != nullptr) {
        if (*kindFlag == "needs-input") {
            request.kind = AttentionKind::needsInput;
        } else if (*kindFlag == "done") {
            request.kind = AttentionKind::done;
        } else {
            return Parsed::usage("--kind is needs-input or done, not " + *kindFlag + ".");
        }
    } else {
        request.kind = event ? event->kind : AttentionKind::needsInput;
    }
    request.agent = agentFlag != nullptr ? *agentFlag : std::string("agent");
    if (cwdFlag != nullptr) {
        request.cwd = *cwdFlag;
    } else if (event && event->cwd) {
        request.cwd = std::move(event->cwd);
    } else {
        request.cwd = inputs.currentDirectory;
    }
    if (messageFlag != nullptr) {
        request.message = *messageFlag;
    } else if (event) {
        request.message = std::move(event->message);
    }
    if (event) {
        request.session = std::move(event->session);
        request.permission = std::move(event->permission);
        request.toolCall = std::move(event->toolCall);
    }
    request.process = parentProcess(inputs);
    request.cmux = CmuxPane::fromEnvironment(inputs.environment);
    mapFolders(request, inputs);
    Parsed parsed = Parsed::run(std::move(request), Format::text);
    if (parsed.request->permission) {
        parsed.reply = HookReply::context(*parsed.request, object ? &*object : nullptr);
    }
    return parsed;
}

}  // namespace tirvel::ControlCommandLine
