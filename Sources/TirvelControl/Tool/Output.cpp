#include "TirvelControl/Tool/Output.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace tirvel::Output {

std::string rendered(const ControlResponse& response, ControlCommandLine::Format format,
                     ControlRequest::Command command) {
    if (format == ControlCommandLine::Format::json) {
        return ControlCoding::line(response);
    }
    switch (command) {
        case ControlRequest::Command::current:
            return response.workspace ? text::visible(response.workspace->name) + "\n" : std::string();
        case ControlRequest::Command::list:
            return response.workspaces ? workspaceTable(*response.workspaces) : std::string();
        default:
            return {};
    }
}

// Names and shortcuts are the application's, which takes them from its user or from a workspace
// file: none of them may move the cursor, retitle the window or clear the terminal it is shown on.
// The table is aligned by what is shown. Names seldom hold anything to escape, so only those that
// do are copied.
std::string workspaceTable(const std::vector<WorkspaceSummary>& workspaces) {
    std::vector<std::string> escaped;
    std::vector<std::string_view> names;
    std::vector<std::size_t> lengths;
    names.reserve(workspaces.size());
    lengths.reserve(workspaces.size());
    std::size_t width = 0;
    for (const WorkspaceSummary& workspace : workspaces) {
        names.push_back(workspace.name);
        if (!text::isVisible(workspace.name)) {
            escaped.reserve(workspaces.size());
            names.back() = escaped.emplace_back(text::visible(workspace.name));
        }
        lengths.push_back(text::characterCount(names.back()));
        width = std::max(width, lengths.back());
    }

    // Room for every row at once: grown by doubling, the table would be copied a few times over.
    std::size_t room = 0;
    for (const WorkspaceSummary& workspace : workspaces) {
        room += width + sizeof "*   -9223372036854775808 windows  \n" +
                (workspace.shortcut ? workspace.shortcut->size() * 4 : 0);
    }
    std::string table;
    table.reserve(room);
    for (std::size_t row = 0; row < workspaces.size(); ++row) {
        const WorkspaceSummary& workspace = workspaces[row];
        table += workspace.active ? "* " : "  ";
        table += names[row];
        table.append(width - lengths[row] + 2, ' ');
        if (workspace.windows == 1) {
            table += "1 window";
        } else {
            char digits[24];
            const auto end = std::to_chars(std::begin(digits), std::end(digits), workspace.windows).ptr;
            table.append(digits, static_cast<std::size_t>(end - digits));
            table += " windows";
        }
        if (workspace.shortcut) {
            table += "  ";
            table += text::isVisible(*workspace.shortcut) ? *workspace.shortcut
                                                          : text::visible(*workspace.shortcut);
        }
        table += '\n';
    }
    return table;
}

}  // namespace tirvel::Output
