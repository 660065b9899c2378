/*
 * Gathers hook review entries from a config.toml text by scanning it line by line for fields that
 * lie four keys down, under hooks.state. records() cuts the text into lines and feeds them in
 * order to one Reader, which carries the current table, an open bracket or an open multi-line
 * string from one line to the next. key() and quoted() take keys and strings apart by moving the
 * caller's position forward, while value() and inlineTable() call each other to reach fields
 * written as nested inline tables. Text that does not parse is skipped without telling the caller.
 */
#include "TirvelControl/Installation/CodexHookReview.hpp"

#include <optional>
#include <vector>

#include "TirvelControl/Services/ByteScan.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel::CodexHookReview {

namespace {

using Path = std::vector<std::string>;

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

// The bytes TOML allows in an unquoted key part; a dot, blank, '=' or ']' therefore ends the part.
bool isBare(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-';
}

void skipBlanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
}

// A one-line basic ("...") or literal ('...') string at `at`, which it moves past the closing quote.
std::optional<std::string> quoted(std::string_view text, std::size_t& at) {
    // The caller must have seen a quote at this position: the byte is read without a bounds check
    // and decides which byte closes the string.
    const char quote = text[at];
    std::string value;
    for (++at; at < text.size(); ++at) {
        const char byte = text[at];
        if (byte == quote) {
            ++at;
            return value;
        }
        // A literal string has no escapes, so its backslashes are kept as ordinary bytes. Only a
        // basic string goes on to the switch.
        if (byte != '\\' || quote == '\'') {
            value.push_back(byte);
            continue;
        }
        if (++at == text.size()) {
            return std::nullopt;
        }
        switch (text[at]) {
            case 'b':
                value.push_back('\b');
                break;
            case 't':
                value.push_back('\t');
                break;
            case 'n':
                value.push_back('\n');
                break;
            case 'f':
                value.push_back('\f');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case 'e':
                value.push_back('\x1B');
                break;
            case '"':
                value.push_back('"');
                break;
            case '\\':
                value.push_back('\\');
                break;
            case 'u':
            case 'U': {
                const std::size_t digits = text[at] == 'u' ? 4 : 8;
                // The position is still on the u, so the last digit is at + digits and must lie
                // inside the text. With the u at 3, a four-digit escape needs a size of at least
                // 8.
                if (at + digits >= text.size()) {
                    return std::nullopt;
                }
                char32_t scalar = 0;
                for (std::size_t offset = 1; offset <= digits; ++offset) {
                    const int digit = bytes::hexValue(text[at + offset]);
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    scalar = scalar * 16 + static_cast<char32_t>(digit);
                }
                // Surrogates and numbers above 0x10FFFF are not Unicode scalar values and have no
                // valid UTF-8 form.
                if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
                    return std::nullopt;
                }
                text::appendUTF8(value, scalar);
                // Stops on the last digit, because the loop's own step moves past it.
                at += digits;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// A dotted key at `at`: bare and quoted parts joined by dots, blanks around the dots allowed.
std::optional<Path> key(std::string_view text, std::size_t& at) {
    Path path;
    for (;;) {
        skipBlanks(text, at);
        if (at == text.size()) {
            return std::nullopt;
        }
        // A quoted part may contain dots: hooks.state."a.b" has three parts, not four.
        if (text[at] == '"' || text[at] == '\'') {
            auto part = quoted(text, at);
            if (!part) {
                return std::nullopt;
            }
            path.push_back(std::move(*part));
        } else {
            const std::size_t start = at;
            while (at < text.size() && isBare(text[at])) {
                ++at;
            }
            if (at == start) {
                return std::nullopt;
            }
            path.emplace_back(text.substr(start, at - start));
        }
        skipBlanks(text, at);
        // Blanks are already skipped here, so a caller can test the next byte for '=' directly.
        // After a dot another part is required, so a key ending in a dot fails.
        if (at == text.size() || text[at] != '.') {
            return path;
        }
        ++at;
    }
}

// The change of bracket depth of a value's text outside its strings; the value continues on the
// next lines while the depth is above zero.
int bracketBalance(std::string_view text) {
    // May end below zero on a line that closes more than it opens, which is how a continued value
    // gets back to zero: "[" gives 1, then "'a]'," gives 0, then "]" gives -1, and the sum is 0.
    int depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char byte = text[at];
        if (byte == '#') {
            break;
        }
        if (byte == '"' || byte == '\'') {
            if (!quoted(text, at)) {
                break;
            }
            // quoted() has moved past the closing quote; without this step back the loop would
            // jump over the next byte and miss the bracket in 'a'].
            --at;
            continue;
        }
        if (byte == '[' || byte == '{') {
            ++depth;
        } else if (byte == ']' || byte == '}') {
            --depth;
        }
    }
    return depth;
}

// Whether keys inside a table at `path` can lead to a record: hooks.state.<key>.<field>.
bool mayHoldRecords(const Path& path) {
    // Accepts the empty path, hooks, hooks.state and hooks.state.<key>, and refuses hooks.other or
    // a path that already has four parts.
    return path.size() < 4 && (path.empty() || path[0] == "hooks") && (path.size() < 2 || path[1] == "state");
}

// Lines must arrive in file order, since what earlier lines left open decides how the next one is
// read. The results in found are complete once the last line has been given.
class Reader {
public:
    std::map<std::string, Record> found;

    // One key = value at `path`, the table's path and the key's.
    void value(const Path& path, std::string_view text, std::size_t at) {
        skipBlanks(text, at);
        if (at == text.size()) {
            return;
        }
        if (text[at] == '{') {
            // Each level of an inline table scans the rest of the line for its value's end, so a line
            // of tables nested a thousand deep took a thousand scans of itself and as deep a recursion.
            // Records lie exactly four keys down hooks.state; a table anywhere else holds none.
            if (mayHoldRecords(path)) {
                // Each member key adds at least one part to the path, so this recursion ends by
                // the fourth part.
                inlineTable(path, text, at);
            }
            return;
        }
        if (path.size() != 4 || path[0] != "hooks" || path[1] != "state") {
            return;
        }
        // Creates the record when it is absent, so even an unknown field under a key leaves an
        // entry with both flags false. Fields from separate lines meet in the same record.
        Record& record = found[path[2]];
        if (path[3] == "trusted_hash" && (text[at] == '"' || text[at] == '\'')) {
            auto hash = quoted(text, at);
            // An empty hash or an unclosed string counts as not trusted.
            record.trusted = hash && !hash->empty();
        } else if (path[3] == "enabled") {
            // A prefix test, so a comment after the word does not matter; a value that does not
            // begin with false clears the flag.
            record.disabled = text.substr(at).starts_with("false");
        }
    }

    // Starts on the opening brace and walks the members until the closing brace or the first thing
    // it cannot read. Members already passed to value() stay recorded in that case.
    void inlineTable(const Path& path, std::string_view text, std::size_t at) {
        ++at;
        for (;;) {
            skipBlanks(text, at);
            if (at == text.size() || text[at] == '}') {
                return;
            }
            auto inner = key(text, at);
            if (!inner || at == text.size() || text[at] != '=') {
                return;
            }
            ++at;
            // A fresh copy for each member, so that the next one starts again from the table's own
            // path.
            Path full = path;
            full.insert(full.end(), inner->begin(), inner->end());
            skipBlanks(text, at);
            const std::size_t start = at;
            // The member's value ends at the next comma or brace outside strings and brackets.
            int depth = 0;
            while (at < text.size()) {
                const char byte = text[at];
                if (byte == '"' || byte == '\'') {
                    // Strings are stepped over whole, so a comma or brace inside one does not end
                    // the member.
                    if (!quoted(text, at)) {
                        return;
                    }
                    continue;
                }
                if (byte == '[' || byte == '{') {
                    ++depth;
                } else if (byte == ']' || byte == '}') {
                    if (depth == 0) {
                        break;
                    }
                    --depth;
                } else if (byte == ',' && depth == 0) {
                    break;
                }
                ++at;
            }
            // The text is cut at the member's end but still begins at the line's start, which
            // keeps the index valid. In {enabled = false, x = 1} value() sees nothing after false.
            value(full, text.substr(0, at), start);
            if (at < text.size() && text[at] == ',') {
                ++at;
            }
        }
    }

    void line(std::string_view text) {
        // Open values are handled before headers: a continued array line beginning with '[' would
        // otherwise be taken for a new table.
        if (continuation_ > 0) {
            continuation_ += bracketBalance(text);
            return;
        }
        if (multiline_) {
            // The line holding the closing fence is dropped whole, including whatever follows the
            // fence.
            if (text.find(*multiline_) != std::string_view::npos) {
                multiline_.reset();
            }
            return;
        }
        std::size_t at = 0;
        skipBlanks(text, at);
        if (at == text.size() || text[at] == '#') {
            return;
        }
        if (text[at] == '[') {
            const bool array = at + 1 < text.size() && text[at + 1] == '[';
            at += array ? 2 : 1;
            // A header names its path from the root, so it replaces the previous table's path and
            // does not extend it.
            auto path = key(text, at);
            // An array of tables is none of Codex's hook state; what follows it is not either.
            table_ = path && !array ? *path : Path{};
            return;
        }
        auto inner = key(text, at);
        if (!inner || at == text.size() || text[at] != '=') {
            return;
        }
        ++at;
        skipBlanks(text, at);
        const std::string_view rest = text.substr(at);
        // Must come before value(), where quoted() would take the first two quotes of a fence for
        // an empty string.
        for (std::string_view fence : {std::string_view("\"\"\""), std::string_view("'''")}) {
            if (rest.starts_with(fence)) {
                if (rest.substr(3).find(fence) == std::string_view::npos) {
                    multiline_ = std::string(fence);
                }
                return;
            }
        }
        // Under [hooks.state."k"] the line enabled = false gives hooks, state, k, enabled, the
        // four parts value() looks for.
        Path full = table_;
        full.insert(full.end(), inner->begin(), inner->end());
        // Brackets left open make line() pass over the following lines, so value() sees just the
        // first line of such a value.
        continuation_ = bracketBalance(rest);
        value(full, text, at);
    }

private:
    Path table_;
    std::optional<std::string> multiline_;
    int continuation_ = 0;
};

}  // namespace

std::map<std::string, Record> records(std::string_view configText) {
    Reader reader;
    std::size_t start = 0;
    while (start < configText.size()) {
        std::size_t end = configText.find('\n', start);
        // The last line may lack a line feed; it then runs to the end of the text.
        if (end == std::string_view::npos) {
            end = configText.size();
        }
        std::string_view line = configText.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        reader.line(line);
        start = end + 1;
    }
    // found is a member of the local reader, so without the move the whole map would be copied.
    return std::move(reader.found);
}

}  // namespace tirvel::CodexHookReview
