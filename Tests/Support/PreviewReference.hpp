#pragma once

// A message preview made the slow way, to compare the preview with: lines cut by decoding every
// scalar, headings and block markers found by the regular expressions, and the joined line rendered
// as a copy of its own. The preview reads lines by hand, a block at a time, and joins them in place;
// for every message both must give the same text. Shared by the unit tests and the fuzz target.

#include "Support/TextReference.hpp"
#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::reference {

inline const Regex& headingPattern() {
    static const Regex pattern("^#{1,6}\\s+");
    return pattern;
}

inline const Regex& blockMarkerPattern() {
    static const Regex pattern("^(?:#{1,6}\\s+|(?:[-*+]|\\d+[.)])\\s+|>\\s?)");
    return pattern;
}

inline std::optional<std::string> messagePreview(const std::optional<std::string>& message) {
    if (!message) {
        return std::nullopt;
    }
    std::vector<std::string_view> kept;
    for (std::string_view line : decodedLines(*message)) {
        line = text::trimBlanks(line);
        if (!line.empty() && !line.starts_with("```") && !line.starts_with("~~~")) {
            kept.push_back(line);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> body;
    for (std::string_view line : kept) {
        if (!headingPattern().matches(line)) {
            body.push_back(line);
        }
    }
    if (body.empty()) {
        body.push_back(kept.front());
    }
    std::string joined;
    for (std::size_t index = 0; index < body.size(); ++index) {
        std::string_view line = body[index];
        if (const auto marker = blockMarkerPattern().search(line)) {
            line.remove_prefix(marker->end);
        }
        if (index > 0) {
            joined.push_back(' ');
        }
        joined.append(line);
    }
    return AgentNotification::summary(markdown::plainText(joined));
}

}  // namespace tirvel::reference
