#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <string>
#include <string_view>

namespace tirvel {

namespace {

constexpr std::size_t lineLimit = 300;
constexpr std::size_t byteLimit = 20000;
constexpr std::size_t titleLimit = 400;

// One line of the plan as `permission::text` splits it.
struct Piece {
    std::string_view text;
    std::size_t next;  // where the following line begins, or npos after the last one
};

Piece pieceAt(std::string_view plan, std::size_t start) {
    std::size_t end = plan.find('\n', start);
    std::string_view text =
        plan.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    return {text, end == std::string_view::npos ? std::string_view::npos : end + 1};
}

bool isBlankLine(std::string_view line) {
    return text::trimBlanks(line).empty();
}

std::string titleOf(std::string_view line) {
    static const Regex marker(R"(^\s*#{1,6}\s+)");
    if (auto found = marker.search(line)) {
        line.remove_prefix(found->end);
    }
    std::string plain = markdown::plainText(line);
    return text::limited(text::trimBlanks(plain), titleLimit, titleLimit);
}

}  // namespace

std::optional<AgentPermission> AgentPermission::plan(const json::Value& input,
                                                     const std::optional<std::string>& folder) {
    const std::string* plan = json::string(input, "plan");
    if (plan == nullptr) {
        return std::nullopt;
    }
    std::string_view text = *plan;

    // Blank lines around the plan are dropped. The walk below reads no further than the budget
    // allows, so a plan of megabytes costs no more than one that fits.
    std::size_t start = 0;
    while (start != std::string_view::npos) {
        Piece piece = pieceAt(text, start);
        if (!isBlankLine(piece.text)) {
            break;
        }
        start = piece.next;
    }
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // The first line holds more than blanks, so the walk back from the end stops at it at the latest.
    std::size_t end = text.size();
    while (true) {
        std::size_t newline = text.rfind('\n', end - 1);
        if (newline == std::string_view::npos || newline < start) {
            break;
        }
        std::string_view last = text.substr(newline + 1, end - newline - 1);
        if (!last.empty() && last.back() == '\r') {
            last.remove_suffix(1);
        }
        if (!isBlankLine(last)) {
            break;
        }
        end = newline;
    }
    text = text.substr(0, end);

    AgentPermission permission;
    permission.action = Action::plan;
    if (folder) {
        permission.folder = permission::abbreviated(*folder);
    }

    std::size_t budget = byteLimit;
    bool first = true;
    for (std::size_t at = start; at != std::string_view::npos;) {
        Piece piece = pieceAt(text, at);
        if (first) {
            permission.subject = titleOf(piece.text);
            first = false;
        }
        if (permission.lines.size() >= lineLimit || piece.text.size() > budget) {
            permission.complete = false;
            break;
        }
        budget -= piece.text.size();
        permission.lines.push_back({std::string(piece.text), Line::Kind::plain});
        at = piece.next;
    }
    return permission;
}

}  // namespace tirvel
