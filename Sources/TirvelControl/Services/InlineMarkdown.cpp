#include "TirvelControl/Services/InlineMarkdown.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <md4c.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tirvel::markdown {

namespace {

// What the parser strips from the ends of a paragraph; kept outside it so that white space stays as
// written and leading indentation can never make a code block.
bool isParserSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isASCIIPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Whether the parser could render the text other than as written. Block syntax alone never changes it:
// a text that is another block is parsed again with its first marker escaped, and the escape gives
// that marker back; line ends are blanks to it (below). What is left is inline markup (entities stay
// as written) and NUL, which it replaces.
bool mayChange(std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '~':
            case '[':
            case '<':
            case '\0':
                return true;
            default:
                break;
        }
    }
    return false;
}

// The plain characters of a document that is exactly one paragraph. The first block of any other
// kind, or a second block, stops the parse: such a text is parsed again with its first marker escaped,
// and nothing of this parse is kept.
struct Rendering {
    // The text as the parser reads it, and as it was written: the same length, what the parser
    // reports from the first is taken from the second.
    std::string_view parsed;
    std::string_view written;
    std::string* out = nullptr;
    Settled settled = nullptr;
    // Asked again only once the text has doubled, so that asking costs no more than the text.
    std::size_t nextQuestion = 0;
    int blocks = 0;  // below the document
    bool paragraph = true;
    bool settledEarly = false;
};

constexpr int notOneParagraph = 1;
// md4c 0.4.8 ends the whole parse only for a negative value; a positive one from the text callback
// ends the paragraph's text alone, and the parse goes on with what follows it.
constexpr int endParse = -2;

int onEnterBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    auto& rendering = *static_cast<Rendering*>(userdata);
    if (type == MD_BLOCK_DOC) {
        return 0;
    }
    if (type != MD_BLOCK_P || ++rendering.blocks > 1) {
        rendering.paragraph = false;
        return notOneParagraph;
    }
    return 0;
}

int onLeaveBlock(MD_BLOCKTYPE, void*, void*) {
    return 0;
}

// Spans leave only their text: a link's or an image's destination and title are never reported as text.
int onSpan(MD_SPANTYPE, void*, void*) {
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* characters, MD_SIZE size, void* userdata) {
    auto& rendering = *static_cast<Rendering*>(userdata);
    std::string& out = *rendering.out;
    switch (type) {
        case MD_TEXT_NULLCHAR:
            out.append("\uFFFD");
            break;
        default: {
            // Normal text, code, inline raw HTML and entities, the last as written: md4c leaves their
            // decoding to the application, and a title shown for approval then shows what the agent
            // wrote rather than a line end or a control character that a reference stands for.
            const auto at = reinterpret_cast<std::uintptr_t>(characters);
            const auto begin = reinterpret_cast<std::uintptr_t>(rendering.parsed.data());
            if (at >= begin && at - begin < rendering.written.size()) {
                out.append(rendering.written.substr(at - begin, size));
            } else {
                out.append(characters, size);
            }
            break;
        }
    }
    // The text is one paragraph of one line (see below), and its block was entered before any of its
    // text came: no later block can undo what was taken, so the parse may end here.
    if (rendering.settled != nullptr && out.size() >= rendering.nextQuestion) {
        if (rendering.settled(out)) {
            rendering.settledEarly = true;
            return endParse;
        }
        rendering.nextQuestion = 2 * out.size();
    }
    return 0;
}

// The text as the parser reads it when it cannot be read where it is, followed by a line end (see
// `lineEnded`). Line ends are read as blanks and come back as written. A text is one line: the lines
// after a line end never begin a block, and white space stays as written around them. md4c 0.4.8 also
// takes quadratic time over many lines of "](" and over link reference definitions.
std::string lineEndedCopy(std::string_view text) {
    std::string parsed;
    parsed.reserve(text.size() + 1);
    parsed.append(text);
    for (char& c : parsed) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    parsed.push_back('\n');
    return parsed;
}

// md4c 0.4.8 reads past the end of a document that does not end in a line end (a link destination
// left open at its end reads the byte after it, and a ")" there sends it out of its buffer), and reads
// such a last line a byte at a time where it reads one that ends in a line end with strcspn. So the
// parser is always given a line end after the text: the one that follows it, or a copy's. The line
// renders the same with it, and a document that begins another block with it (an HTML comment opened
// at its end) is a paragraph that the escape leaves as written.
std::string_view lineEnded(std::string_view text) {
    return {text.data(), text.size() + 1};
}

enum class Parse { other, whole, settled };

// Appends the plain characters of `written` to `out`, or leaves `out` as it was when the text is not
// one paragraph or the parser fails. `lineEndAfter`: the byte after `written` is a line end.
Parse appendParagraphText(std::string_view written, bool lineEndAfter, std::string& out, Settled settled) {
    static constexpr MD_PARSER parser = {
        0, MD_FLAG_STRIKETHROUGH, onEnterBlock, onLeaveBlock, onSpan, onSpan, onText, nullptr, nullptr,
    };
    // Two scans for one character each: find_first_of calls memchr on its set for every character.
    const bool copied = !lineEndAfter || written.find('\n') != std::string_view::npos ||
                        written.find('\r') != std::string_view::npos;
    const std::string copy = copied ? lineEndedCopy(written) : std::string();
    const std::size_t start = out.size();
    Rendering rendering;
    rendering.written = written;
    rendering.parsed = copied ? std::string_view(copy) : lineEnded(written);
    rendering.out = &out;
    rendering.settled = settled;
    rendering.nextQuestion = start + 1;
    const std::string_view text = rendering.parsed;
    const int result = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &rendering);
    if (rendering.settledEarly) {
        return Parse::settled;
    }
    if (result != 0 || !rendering.paragraph || rendering.blocks != 1) {
        out.resize(start);
        return Parse::other;
    }
    return Parse::whole;
}

// The text with its first block marker escaped, so that it reads as a paragraph: the first character
// or, after leading digits, the "." or ")" that would make a numbered item, followed by a line end
// that is not part of it. Absent when that character cannot be escaped (a backslash before it would
// stay as a visible character).
std::optional<std::string> withBlockStartEscaped(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    if (at == text.size() || !isASCIIPunctuation(text[at]) ||
        (at > 0 && text[at] != '.' && text[at] != ')')) {
        return std::nullopt;
    }
    std::string escaped;
    escaped.reserve(text.size() + 2);
    escaped.append(text.substr(0, at));
    escaped.push_back('\\');
    escaped.append(text.substr(at));
    escaped.push_back('\n');
    return escaped;
}

}  // namespace

std::string_view plainText(std::string_view text, std::string& storage, const Reading& reading) {
    std::size_t begin = 0;
    while (begin < text.size() && isParserSpace(text[begin])) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && isParserSpace(text[end - 1])) {
        --end;
    }
    const std::string_view inner = text.substr(begin, end - begin);
    // The escape below adds a byte.
    if (inner.empty() || inner.size() >= std::numeric_limits<MD_SIZE>::max() || !mayChange(inner) ||
        (!reading.wellFormed && !text::isValidUTF8(inner))) {
        return text;
    }
    storage.assign(text.substr(0, begin));
    // A rendering that may end early is short: room for all of it would be touched for nothing.
    const Settled settled = reading.settled;
    if (settled == nullptr) {
        storage.reserve(text.size());
    }
    const bool lineEndAfter =
        end < text.size() ? text[end] == '\n' || text[end] == '\r' : reading.lineEndAfter;
    // Escape only when the plain parse is not a paragraph: "***bold***" is a paragraph and must lose its
    // markup, while "***" alone is a thematic break and must stay.
    Parse parse = appendParagraphText(inner, lineEndAfter, storage, settled);
    if (parse == Parse::other) {
        const auto escaped = withBlockStartEscaped(inner);
        if (!escaped) {
            return text;
        }
        parse = appendParagraphText(std::string_view(*escaped).substr(0, escaped->size() - 1), true, storage,
                                    settled);
    }
    if (parse == Parse::other) {
        return text;
    }
    if (parse == Parse::whole) {
        storage.append(text.substr(end));
    }
    return storage;
}

std::string plainText(std::string_view text) {
    std::string storage;
    const std::string_view plain = plainText(text, storage, Reading{});
    if (plain.data() == text.data()) {
        return std::string(text);
    }
    return storage;
}

}  // namespace tirvel::markdown
