#pragma once

// The description of an agent's tool call that the user judges in the application, the rules that
// build it from the agent's tool input, and the agent's hook reply built from the user's answer.

#include "TirvelControl/Services/Enumeration.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirvel {

enum class PermissionAnswer { allowed, denied };
enum class PlanApproval { auto_, manual };

struct AgentPermission {
    enum class Action { run, edit, write, fetch, search, tool, ask, plan };

    struct Line {
        enum class Kind { plain, added, removed };
        std::string text;
        Kind kind = Kind::plain;
        friend bool operator==(const Line&, const Line&) = default;
    };

    struct Question {
        struct Option {
            std::string label;
            std::optional<std::string> detail;
            bool recommended = false;

            struct Reading {
                std::string label;
                bool recommended = false;
                friend bool operator==(const Reading&, const Reading&) = default;
            };
            // The label without a trailing "(Recommended)" marker, in any of five languages.
            static Reading reading(std::string_view label);
            // The agent's own label of an option that is shown, or null for an option left out.
            static const std::string* shownLabel(const json::Value& option);

            friend bool operator==(const Option&, const Option&) = default;
        };

        // The options beyond it are left out.
        static constexpr std::size_t optionLimit = 6;

        std::string header;
        std::string text;
        std::vector<Option> options;
        bool multiSelect = false;
        friend bool operator==(const Question&, const Question&) = default;
    };

    Action action = Action::tool;
    std::string subject;
    std::optional<std::string> note;
    std::vector<Line> lines;
    std::optional<std::string> folder;
    bool complete = true;
    std::optional<std::vector<Question>> questions;

    friend bool operator==(const AgentPermission&, const AgentPermission&) = default;

    // Presentation rules of the receiving side.
    static constexpr int rows = 14;
    static constexpr int columns = 50;
    static constexpr int previewRows = 8;
    static std::size_t rowsFor(const std::vector<Line>& lines);
    std::string_view verb() const;
    std::string_view title() const;
    bool fitsCard() const;
    struct Preview {
        std::vector<Line> lines;
        std::size_t hidden = 0;
        friend bool operator==(const Preview&, const Preview&) = default;
    };
    Preview preview() const;
    std::size_t added() const;
    std::size_t removed() const;
    std::size_t steps() const;

    // The description of a tool call, or absent when the tool gets none (questions, plans, nothing to show).
    static std::optional<AgentPermission> parse(std::string_view tool, const json::Value& input,
                                                const std::optional<std::string>& folder);
    // A stable identity of one tool call: FNV-1a of the tool name, a NUL byte and the compact input,
    // less what an agent sends to only one of the call's hooks (a command's description, the line
    // feeds that end a patch), so that the permission request and the report of a call agree.
    static std::optional<std::string> fingerprint(std::string_view tool, const json::Value* input);
    // An agent's multiple-choice questions.
    static std::optional<AgentPermission> question(const json::Value& input,
                                                   const std::optional<std::string>& folder);
    // A finished plan waiting for approval.
    static std::optional<AgentPermission> plan(const json::Value& input,
                                               const std::optional<std::string>& folder);
};

// The actions: the text on the wire, the verb of a one-line message, the title of the card.
struct PermissionActionCase {
    AgentPermission::Action value;
    std::string_view name;
    std::string_view verb;
    std::string_view title;
};
inline constexpr auto permissionActions = std::to_array<PermissionActionCase>({
    {AgentPermission::Action::run, "run", "Run", "Wants to run a command"},
    {AgentPermission::Action::edit, "edit", "Edit", "Wants to edit a file"},
    {AgentPermission::Action::write, "write", "Write", "Wants to write a file"},
    {AgentPermission::Action::fetch, "fetch", "Fetch", "Wants to fetch a page"},
    {AgentPermission::Action::search, "search", "Search", "Wants to search the web"},
    {AgentPermission::Action::tool, "tool", "Use", "Wants to use a tool"},
    {AgentPermission::Action::ask, "ask", "Answer", "Asks you a question"},
    {AgentPermission::Action::plan, "plan", "Plan", "Wrote a plan and is ready to code"},
});
inline constexpr auto lineKinds = std::to_array<enumeration::Named<AgentPermission::Line::Kind>>({
    {AgentPermission::Line::Kind::plain, "plain"},
    {AgentPermission::Line::Kind::added, "added"},
    {AgentPermission::Line::Kind::removed, "removed"},
});
inline constexpr auto permissionAnswers = std::to_array<enumeration::Named<PermissionAnswer>>({
    {PermissionAnswer::allowed, "allowed"},
    {PermissionAnswer::denied, "denied"},
});
inline constexpr auto planApprovals = std::to_array<enumeration::Named<PlanApproval>>({
    {PlanApproval::auto_, "auto"},
    {PlanApproval::manual, "manual"},
});
static_assert(enumeration::inCaseOrder(permissionActions) && enumeration::inCaseOrder(lineKinds) &&
              enumeration::inCaseOrder(permissionAnswers) && enumeration::inCaseOrder(planApprovals));

constexpr std::string_view name(AgentPermission::Action action) {
    return enumeration::name(permissionActions, action);
}
constexpr std::string_view name(AgentPermission::Line::Kind kind) {
    return enumeration::name(lineKinds, kind);
}
constexpr std::string_view name(PermissionAnswer answer) {
    return enumeration::name(permissionAnswers, answer);
}
constexpr std::string_view name(PlanApproval approval) {
    return enumeration::name(planApprovals, approval);
}

// The user's answer as one value; nothing in this system reads or writes it as JSON.
struct PermissionReply {
    PermissionAnswer answer;
    std::optional<std::vector<std::vector<std::int64_t>>> choices;
    std::optional<PlanApproval> approval;

    explicit PermissionReply(
        PermissionAnswer answerGiven,
        std::optional<std::vector<std::vector<std::int64_t>>> choicesGiven = std::nullopt,
        std::optional<PlanApproval> approvalGiven = std::nullopt)
        : answer(answerGiven), choices(std::move(choicesGiven)), approval(approvalGiven) {}
    friend bool operator==(const PermissionReply&, const PermissionReply&) = default;
};

// Text operations shared by the description rules.
namespace permission {

// The path with the user's home folder written as "~".
std::string abbreviated(std::string_view path);
// The path relative to the working folder when it lies inside it, else abbreviated.
std::string relative(std::string_view path, const std::optional<std::string>& folder);
// Lines split at "\n", one trailing "\r" removed from each, a final empty line dropped.
std::vector<AgentPermission::Line> text(std::string_view string, AgentPermission::Line::Kind kind);
// The first non-empty line with blanks trimmed, or absent when it is blank.
std::optional<std::string> sentence(std::string_view string);
// At most 300 lines of at most 400 characters, a subject of at most 400 characters.
std::optional<AgentPermission> limited(std::optional<AgentPermission> permission);
// "key: value" lines of a generic tool's input, keys sorted.
std::vector<AgentPermission::Line> arguments(const json::Value& input);
// Removed lines of the old text followed by added lines of the new text.
std::vector<AgentPermission::Line> edit(const json::Value* oldText, const json::Value* newText);
// The description of an apply_patch text, or absent when it names no file.
std::optional<AgentPermission> patch(std::string_view patchText, const std::optional<std::string>& folder);

}  // namespace permission

// The agent's hook reply documents: one line of compact JSON, members sorted, "/" escaped.
namespace reply {

inline constexpr std::string_view deniedMessage =
    "The user denied this from Tirvel. Stop and wait for their instructions.";
inline constexpr std::string_view declinedMessage =
    "The user declined to answer from Tirvel. Stop and wait for their instructions.";
inline constexpr std::string_view keepPlanningMessage =
    "The user wants to keep planning. Stop and wait for what they want to change.";

std::string hookOutput(PermissionAnswer answer, std::string_view agent);
std::string refusal(std::string_view agent, std::string_view message);
std::string output(const json::Value& decision);

}  // namespace reply

}  // namespace tirvel
