#pragma once

// An agent's activity report: started on a prompt, working after a tool call, session ended.

#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/Agent.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tirvel {

struct AgentProgress {
    AgentActivity activity = AgentActivity::started;
    std::string cwd;
    std::string session;
    std::optional<std::string> task;
    std::optional<std::string> toolCall;

    friend bool operator==(const AgentProgress&, const AgentProgress&) = default;

    // `agent` is the lower-cased name: "claude", "codex" or "cursor" (an agent's raw value).
    static std::optional<AgentProgress> parse(std::string_view hookInput, std::string_view agent);
    // The same over hook input that is already parsed, so that one run parses it only once.
    static std::optional<AgentProgress> parseObject(const json::Value& hookInput, std::string_view agent);
    static std::optional<AgentProgress> parseObject(const json::Value& hookInput, Agent agent);
    // An absolute path without NUL and line ends.
    static bool validFolder(std::string_view folder);
};

}  // namespace tirvel
