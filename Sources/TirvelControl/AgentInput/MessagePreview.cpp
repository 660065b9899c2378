#include "TirvelControl/AgentInput/AgentNotification.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel::AgentNotification {

namespace {

constexpr std::size_t summaryLimit = 120;

bool isFence(std::string_view line) {
    return line.starts_with("```") || line.starts_with("~~~");
}

// Whether a line can start with a heading or block marker at all: both patterns are anchored, so the
// first character must be one of "#-*+>" or a decimal digit, which may lie outside ASCII. Most lines of
// a long answer are prose and are not looked at further.
bool mayStartBlock(std::string_view line) {
    if (line.empty()) {
        return false;
    }
    const auto first = static_cast<unsigned char>(line.front());
    // Asked of every line of a long answer: a switch, where a search of the five markers calls memchr.
    switch (first) {
        case '#':
        case '-':
        case '*':
        case '+':
        case '>':
            return true;
        default:
            return first >= 0x80 || (first >= '0' && first <= '9');
    }
}

// The white space of the patterns' "\s" among ASCII characters.
bool isPatternSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The patterns themselves, for a line with a character outside ASCII where they test for white space
// or a digit: Unicode decides those.
std::optional<std::size_t> markerByPattern(std::string_view line, bool anyMarker) {
    static const Regex heading("^#{1,6}\\s+");
    static const Regex blockMarker("^(?:#{1,6}\\s+|(?:[-*+]|\\d+[.)])\\s+|>\\s?)");
    const auto match = (anyMarker ? blockMarker : heading).search(line);
    if (!match) {
        return std::nullopt;
    }
    return match->end;
}

}  // namespace

// Read by hand: a regular expression would check the UTF-8 of the whole line once more for every line
// of a long answer that may start a block.
std::optional<std::size_t> blockMarkerEnd(std::string_view line, bool anyMarker, bool validUTF8) {
    // A pattern never matches a subject that is not well-formed.
    if (line.empty() || !validUTF8) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
    bool unsure = false;
    // The end of the run of white space at `from`, which must not be empty; every alternative ends in
    // a greedy run, so the longest is taken.
    const auto spaces = [&](std::size_t from) -> std::optional<std::size_t> {
        std::size_t at = from;
        while (at < line.size() && isPatternSpace(byte(at))) {
            ++at;
        }
        if (at < line.size() && byte(at) >= 0x80) {
            unsure = true;
        }
        return at > from ? std::optional<std::size_t>(at) : std::nullopt;
    };
    std::optional<std::size_t> end;
    const unsigned char first = byte(0);
    if (first == '#') {
        std::size_t hashes = 1;
        while (hashes < line.size() && byte(hashes) == '#') {
            ++hashes;
        }
        // Seven or more leave a "#" after any six, where white space would have to be.
        if (hashes > 6) {
            return std::nullopt;
        }
        end = spaces(hashes);
    } else if (!anyMarker) {
        return std::nullopt;
    } else if (first == '-' || first == '*' || first == '+') {
        end = spaces(1);
    } else if (first == '>') {
        if (line.size() > 1 && byte(1) >= 0x80) {
            unsure = true;
        } else {
            end = line.size() > 1 && isPatternSpace(byte(1)) ? 2 : 1;
        }
    } else if ((first >= '0' && first <= '9') || first >= 0x80) {
        // A run of digits that is not followed by "." or ")" gives none back: a shorter run would
        // leave a digit there.
        std::size_t at = 0;
        while (at < line.size() && byte(at) >= '0' && byte(at) <= '9') {
            ++at;
        }
        if (at < line.size() && byte(at) >= 0x80) {
            unsure = true;
        } else if (at > 0 && at < line.size() && (line[at] == '.' || line[at] == ')')) {
            end = spaces(at + 1);
        }
    }
    if (unsure) {
        return markerByPattern(line, anyMarker);
    }
    return end;
}

std::optional<std::string> summary(const json::Value* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return summary(std::string_view(value->get_ref<const std::string&>()));
}

namespace {

std::optional<std::string> summaryOfLine(std::string_view line) {
    line = text::trimBlanks(line);
    if (line.empty()) {
        return std::nullopt;
    }
    return text::limited(line, summaryLimit, summaryLimit - 1);
}

}  // namespace

std::optional<std::string> summary(std::string_view text) {
    // Only the first non-empty line counts: one that holds nothing but blanks gives no summary, even
    // when a later line has text.
    return summaryOfLine(text::firstLine(text));
}

namespace {

// The kept lines of `message` joined by single spaces, each without its block marker, written from
// `room`; absent when no line is kept. `room` holds `message.size()` bytes and either lies apart from
// `message` or starts at or before it in the same buffer: each line is then written at or before the
// place it is read from, as it follows the line end after the line before, and the join puts one
// space at most where that line end was. Lines are read forwards only, so nothing is read again
// once it may have been written over. `allWellFormed` tells whether every line taken was well-formed,
// and so the whole text.
std::optional<std::string_view> joinedLines(std::string_view message, char* room, bool& allWellFormed) {
    // A line cut out of a well-formed piece at its characters is well-formed; only the lines of
    // another need a look of their own.
    const auto marker = [&](std::string_view line, bool wellFormed, bool anyMarker) {
        return blockMarkerEnd(line, anyMarker, wellFormed || text::isValidUTF8(line));
    };

    std::size_t written = 0;
    bool anyBody = false;
    allWellFormed = true;
    // Anchored at the start, so at most one marker goes: "- > x" keeps its quote mark.
    const auto append = [&](std::string_view line, bool wellFormed) {
        if (mayStartBlock(line)) {
            if (const auto end = marker(line, wellFormed, true)) {
                line.remove_prefix(*end);
            }
        }
        if (anyBody) {
            room[written++] = ' ';
        }
        anyBody = true;
        allWellFormed = allWellFormed && wellFormed;
        std::memmove(room + written, line.data(), line.size());
        written += line.size();
    };
    std::optional<std::string_view> firstKept;
    bool firstWellFormed = true;
    std::size_t offset = 0;
    bool wellFormed = true;
    while (const auto piece = text::nextLine(message, offset, wellFormed)) {
        const std::string_view line = text::trimBlanks(*piece);
        if (line.empty() || isFence(line)) {
            continue;
        }
        if (!firstKept) {
            firstKept = line;
            firstWellFormed = wellFormed;
        }
        if (line.front() != '#' || !marker(line, wellFormed, false)) {
            append(line, wellFormed);
        }
    }
    if (!firstKept) {
        return std::nullopt;
    }
    // A message of headings alone is shown by its first heading rather than by nothing; nothing was
    // written then, so that heading is still where it was read.
    if (!anyBody) {
        append(*firstKept, firstWellFormed);
    }
    return std::string_view(room, written);
}

// Whether a start of the rendered line already gives the summary of the whole line: it does once it
// holds more than the limit after its leading blanks. Those characters are then final, as a
// character's end is once the next one has begun, and the blanks at the end that the summary trims
// cannot reach back past them.
bool settlesSummary(std::string_view rendered) {
    const std::string_view line = text::trimBlanks(rendered);
    return text::prefix(line, summaryLimit).size() < line.size();
}

// The joined text holds no line end, and the rendering adds none: the first line is all of it, and
// only as much of it as the summary shows is rendered.
std::optional<std::string> previewOf(std::string_view message, char* room, std::size_t roomSize) {
    bool wellFormed = true;
    const auto joined = joinedLines(message, room, wellFormed);
    if (!joined) {
        return std::nullopt;
    }
    // Where the join left a byte free after the text, a line end there spares the copy that the parser
    // would need to find one after it.
    const bool lineEndAfter = joined->size() < roomSize;
    if (lineEndAfter) {
        room[joined->size()] = '\n';
    }
    std::string storage;
    return summaryOfLine(markdown::plainText(
        *joined, storage,
        {.settled = settlesSummary, .wellFormed = wellFormed, .lineEndAfter = lineEndAfter}));
}

}  // namespace

std::optional<std::string> messagePreview(std::optional<std::string_view> message) {
    if (!message) {
        return std::nullopt;
    }
    // Left unfilled: only what the join writes is read. The byte past the text's room takes the line
    // end that the parser reads after it.
    const std::unique_ptr<char[]> room(new char[message->size() + 1]);
    return previewOf(*message, room.get(), message->size() + 1);
}

std::optional<std::string> messagePreview(std::string_view message, char* room) {
    return previewOf(message, room, message.size());
}

}  // namespace tirvel::AgentNotification
