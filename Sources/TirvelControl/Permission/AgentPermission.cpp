/*
 * Derives what a permission card shows from one request's fields: wording comes from the action
 * table, and the row count decides through fitsCard whether preview may shorten the lines.
 */
#include "TirvelControl/Permission/AgentPermission.hpp"

#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <algorithm>

namespace tirvel {

std::string_view AgentPermission::verb() const {
    return enumeration::field(permissionActions, action, &PermissionActionCase::verb);
}

std::string_view AgentPermission::title() const {
    return enumeration::field(permissionActions, action, &PermissionActionCase::title);
}

std::size_t AgentPermission::rowsFor(const std::vector<Line>& lines) {
    constexpr auto width = static_cast<std::size_t>(columns);
    std::size_t total = 0;
    for (const auto& line : lines) {
        if (line.text.empty()) {
            total += 1;
            continue;
        }
        // Rounds up: at 50 columns, 50 characters take 1 row and 51 take (51 + 49) / 50 = 2.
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
    // Long wrapped lines or a cut-off request can fail fitsCard with eight lines or fewer; those
    // still go out whole.
    if (fitsCard() || lines.size() <= shown) {
        return Preview{lines, 0};
    }
    // The hidden count is in lines, not wrapped rows: 20 lines give 8 shown and 12 hidden.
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
    // Built once, on the first call. The blank required after the mark keeps "3.5" from counting
    // as a step.
    static const Regex numberedItem("^\\s*\\d+[.)]\\s");
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const Line& line) { return numberedItem.matches(line.text); }));
}

}  // namespace tirvel
