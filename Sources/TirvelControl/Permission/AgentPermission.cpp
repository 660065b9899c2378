#include "TirvelControl/Permission/AgentPermission.hpp"

#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <algorithm>

namespace tirvel {

std::string_view name(AgentPermission::Action action) {
    switch (action) {
        case AgentPermission::Action::run:
            return "run";
        case AgentPermission::Action::edit:
            return "edit";
        case AgentPermission::Action::write:
            return "write";
        case AgentPermission::Action::fetch:
            return "fetch";
        case AgentPermission::Action::search:
            return "search";
        case AgentPermission::Action::tool:
            return "tool";
        case AgentPermission::Action::ask:
            return "ask";
        case AgentPermission::Action::plan:
            return "plan";
    }
    return {};
}

std::string_view name(AgentPermission::Line::Kind kind) {
    switch (kind) {
        case AgentPermission::Line::Kind::plain:
            return "plain";
        case AgentPermission::Line::Kind::added:
            return "added";
        case AgentPermission::Line::Kind::removed:
            return "removed";
    }
    return {};
}

std::string_view name(PermissionAnswer answer) {
    switch (answer) {
        case PermissionAnswer::allowed:
            return "allowed";
        case PermissionAnswer::denied:
            return "denied";
    }
    return {};
}

std::string_view name(PlanApproval approval) {
    switch (approval) {
        case PlanApproval::auto_:
            return "auto";
        case PlanApproval::manual:
            return "manual";
    }
    return {};
}

std::string_view AgentPermission::verb() const {
    switch (action) {
        case Action::run:
            return "Run";
        case Action::edit:
            return "Edit";
        case Action::write:
            return "Write";
        case Action::fetch:
            return "Fetch";
        case Action::search:
            return "Search";
        case Action::tool:
            return "Use";
        case Action::ask:
            return "Answer";
        case Action::plan:
            return "Plan";
    }
    return {};
}

std::string_view AgentPermission::title() const {
    switch (action) {
        case Action::run:
            return "Wants to run a command";
        case Action::edit:
            return "Wants to edit a file";
        case Action::write:
            return "Wants to write a file";
        case Action::fetch:
            return "Wants to fetch a page";
        case Action::search:
            return "Wants to search the web";
        case Action::tool:
            return "Wants to use a tool";
        case Action::ask:
            return "Asks you a question";
        case Action::plan:
            return "Wrote a plan and is ready to code";
    }
    return {};
}

std::size_t AgentPermission::rowsFor(const std::vector<Line>& lines) {
    constexpr auto width = static_cast<std::size_t>(columns);
    std::size_t total = 0;
    for (const auto& line : lines) {
        if (line.text.empty()) {
            total += 1;
            continue;
        }
        total += (text::characterCount(line.text) + width - 1) / width;
    }
    return total;
}

bool AgentPermission::fitsCard() const {
    // Questions and plans get a card of their own that scrolls; only what was cut off matters there.
    if (action == Action::ask || action == Action::plan) {
        return complete;
    }
    return complete && rowsFor(lines) <= static_cast<std::size_t>(rows);
}

AgentPermission::Preview AgentPermission::preview() const {
    constexpr auto shown = static_cast<std::size_t>(previewRows);
    if (fitsCard() || lines.size() <= shown) {
        return Preview{lines, 0};
    }
    return Preview{std::vector<Line>(lines.begin(), lines.begin() + shown), lines.size() - shown};
}

std::size_t AgentPermission::added() const {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const Line& line) { return line.kind == Line::Kind::added; }));
}

std::size_t AgentPermission::removed() const {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const Line& line) { return line.kind == Line::Kind::removed; }));
}

std::size_t AgentPermission::steps() const {
    static const Regex numberedItem("^\\s*\\d+[.)]\\s");
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const Line& line) { return numberedItem.matches(line.text); }));
}

}  // namespace tirvel
