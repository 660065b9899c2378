#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tirvel::AgentNotification {

namespace {

constexpr std::size_t summaryLimit = 120;

bool isFence(std::string_view line) {
    return line.starts_with("```") || line.starts_with("~~~");
}

// Whether a line can start with a heading or block marker at all: both patterns are anchored, so the
// first character must be one of "#-*+>" or a decimal digit, which may lie outside ASCII. Most lines of
// a long answer are prose and skip the regular expressions.
bool mayStartBlock(std::string_view line) {
    if (line.empty()) {
        return false;
    }
    const auto first = static_cast<unsigned char>(line.front());
    return first >= 0x80 || (first >= '0' && first <= '9') ||
           std::string_view("#-*+>").find(line.front()) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> summary(const json::Value* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return summary(std::string_view(value->get_ref<const std::string&>()));
}

std::optional<std::string> summary(std::string_view text) {
    // Only the first non-empty line counts: one that holds nothing but blanks gives no summary, even
    // when a later line has text.
    const std::string_view line = text::trimBlanks(text::firstLine(text));
    if (line.empty()) {
        return std::nullopt;
    }
    return text::limited(line, summaryLimit, summaryLimit - 1);
}

std::optional<std::string> messagePreview(const std::optional<std::string>& message) {
    if (!message) {
        return std::nullopt;
    }
    static const Regex heading("^#{1,6}\\s+");
    static const Regex blockMarker("^(?:#{1,6}\\s+|(?:[-*+]|\\d+[.)])\\s+|>\\s?)");

    std::vector<std::string_view> kept;
    for (std::string_view line : text::lines(*message)) {
        line = text::trimBlanks(line);
        if (!line.empty() && !isFence(line)) {
            kept.push_back(line);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    // A message of headings alone is shown by its first heading rather than by nothing.
    std::vector<std::string_view> body;
    for (std::string_view line : kept) {
        if (line.front() != '#' || !heading.matches(line)) {
            body.push_back(line);
        }
    }
    if (body.empty()) {
        body.push_back(kept.front());
    }

    std::string joined;
    joined.reserve(message->size());
    for (std::size_t index = 0; index < body.size(); ++index) {
        std::string_view line = body[index];
        // Anchored at the start, so at most one marker goes: "- > x" keeps its quote mark.
        if (mayStartBlock(line)) {
            if (const auto marker = blockMarker.search(line)) {
                line.remove_prefix(marker->end);
            }
        }
        if (index > 0) {
            joined.push_back(' ');
        }
        joined.append(line);
    }
    return summary(markdown::plainTextStart(joined, summaryLimit));
}

}  // namespace tirvel::AgentNotification
