#pragma once

// The coding agents that report to Tirvel through their hooks, with what every part of the system
// needs to know of each: the name on the command line and the wire, the name shown to people, where
// its settings live, the hook events it gets entries for and how its hook input names things.
// Adding an agent is one row in Agent.cpp plus the interpreter of its hook input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tirvel {

class Agent {
public:
    enum Case : std::uint8_t { claude, codex, cursor };

    constexpr Agent(Case value) noexcept : case_(value) {}
    // Absent for a text that is not exactly an agent's raw value.
    static std::optional<Agent> fromRawValue(std::string_view rawValue);
    // The same with ASCII letters compared regardless of case, as the user may type the name on a
    // hook's command line. No non-ASCII character lower-cases into the letters of the names.
    static std::optional<Agent> named(std::string_view name);

    constexpr Case value() const noexcept { return case_; }
    // "claude": the name on the command line, in requests and in the hook command.
    std::string_view rawValue() const noexcept;
    // "Claude": the name shown to people.
    std::string_view title() const noexcept;
    // The folder in the home folder that holds the settings file: a full stop and the raw value.
    std::string_view folder() const noexcept;
    std::string_view file() const noexcept;
    // The bundle identifier of the agent's desktop application.
    std::string_view bundleID() const noexcept;
    // The hook events that get an entry of the tool, in the order missing ones are appended.
    std::span<const std::string_view> events() const noexcept;
    // The environment variable through which the agent itself moves its folder; empty when it has none.
    std::string_view folderVariable() const noexcept;
    // The member of the hook input that holds the session identifier.
    std::string_view sessionKey() const noexcept;
    // Whether the settings file lists the hook commands directly under each event (beside a
    // "version" of 1) rather than in groups with a "hooks" array.
    bool flatHooks() const noexcept;
    // Whether a refusal in the hook reply also interrupts the agent's turn.
    bool interruptsOnRefusal() const noexcept;

    friend constexpr bool operator==(Agent, Agent) noexcept = default;

private:
    Case case_;
};

// Every agent, in the order tirvel-hooks treats "all".
inline constexpr std::array<Agent, 3> allAgents{Agent::claude, Agent::codex, Agent::cursor};

}  // namespace tirvel

template <>
struct std::hash<tirvel::Agent> {
    std::size_t operator()(tirvel::Agent agent) const noexcept { return std::hash<int>()(agent.value()); }
};
