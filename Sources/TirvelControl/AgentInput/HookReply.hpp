#pragma once

// The agent's reply to a permission request once the user has answered it: one line of compact
// JSON, members sorted, "/" escaped. What the reply needs of the hook input is taken while the run
// reads that input for its request, so the input is never read a second time.

#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::HookReply {

inline constexpr std::string_view deniedMessage =
    "The user denied this from Tirvel. Stop and wait for their instructions.";
inline constexpr std::string_view declinedMessage =
    "The user declined to answer from Tirvel. Stop and wait for their instructions.";
inline constexpr std::string_view keepPlanningMessage =
    "The user wants to keep planning. Stop and wait for what they want to change.";

// What the reply to one permission request needs, kept from the start of the run to its answer.
struct Context {
    // A question is answered inside its own tool input and a plan's approval sets the permission
    // mode too; any other tool call is only allowed or denied.
    enum class Kind { decision, question, plan };

    Kind kind = Kind::decision;
    // The agent's name as given on the command line: a refusal interrupts the agents that can be.
    std::string agent;
    // A question's or a plan's tool input, which goes back to the agent whole; absent when the hook
    // input held no tool-input object, and always for `decision`.
    std::optional<json::Value> toolInput;

    friend bool operator==(const Context&, const Context&) = default;
};

// The context of `request`, the request a run sends. `hookInput` is the run's one parsed hook input
// document, or null; a question or a plan moves its "tool_input" out of it rather than copying a
// value that can be megabytes.
Context context(const ControlRequest& request, json::Value* hookInput);

// The bytes to print for the application's answer, or absent when there is nothing to say: no
// decision, no tool input to hand back, or choices that do not fit the questions.
std::optional<std::string> output(Context context, const ControlResponse& answer);

// The reply that only allows or denies.
std::string allowedOrDenied(PermissionAnswer answer, std::string_view agent);
std::string refusal(std::string_view agent, std::string_view message);
// The reply document around a decision object; a bare newline when it cannot be written as JSON.
std::string document(const json::Value& decision);
// Question text to the chosen labels joined by ", ", or absent when the choices do not fit.
std::optional<std::map<std::string, std::string>> answers(
    const std::vector<std::vector<std::int64_t>>& choices, const json::Value& questions);

}  // namespace tirvel::HookReply
