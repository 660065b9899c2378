#include "TirvelControl/Services/InlineMarkdown.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

bool isASCIIPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Whether the text holds anything the parser could read as markup; texts without it come back as they
// are without the parser ever being loaded.
bool mayHoldMarkup(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        switch (text[index]) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '~':
            case '[':
            case ']':
            case '!':
            case '<':
            case '>':
            case '&':
            case '#':
            case '-':
            case '+':
            case '=':
            case '|':
            case '\n':
            case '\r':
            case '\0':
                return true;
            case '.':
            case ')':
                if (index > 0 && isDigit(text[index - 1])) {
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

struct DocumentDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

cmark_syntax_extension* strikethrough() {
    static cmark_syntax_extension* extension = nullptr;
    static std::once_flag once;
    // Registration fills a process-wide list without a lock of its own.
    std::call_once(once, [] {
        cmark_gfm_core_extensions_ensure_registered();
        extension = cmark_find_syntax_extension("strikethrough");
    });
    return extension;
}

// The plain characters of one paragraph, with what its text nodes left unresolved: characters that
// stayed literal although they could open a construct that later text might still close.
struct Rendering {
    std::string text;
    // Where the first text node holding "*", "_" or "~" begins in `text` (an emphasis or
    // strikethrough opener that later text might close, or an escaped one: both count).
    std::size_t firstDelimiter = std::string::npos;
    bool backtick = false;     // a code span opener, if later text holds a closing run
    bool bracket = false;      // a link or image opener, if a later "]" reaches it
    bool destination = false;  // "](" left literal: a destination or title that a later ")" may end
    bool angle = false;        // raw HTML or an autolink that a later ">" would close
    bool instruction = false;  // "<?", closed by "?>"
    bool comment = false;      // "<!--", closed by "-->"
    bool cdata = false;        // "<![CDATA[", closed by "]]>"
};

// The rendering of the text when it parses as exactly one paragraph; absent otherwise.
std::optional<Rendering> paragraphRendering(std::string_view text) {
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    if (!parser) {
        return std::nullopt;
    }
    if (cmark_syntax_extension* extension = strikethrough()) {
        cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    const std::unique_ptr<cmark_node, DocumentDeleter> document(cmark_parser_finish(parser.get()));
    if (!document) {
        return std::nullopt;
    }
    cmark_node* paragraph = cmark_node_first_child(document.get());
    if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH ||
        cmark_node_next(paragraph) != nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(paragraph));
    if (!iterator) {
        return std::nullopt;
    }
    Rendering rendering;
    rendering.text.reserve(text.size());
    std::vector<std::size_t> textNodes;
    for (cmark_event_type event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator.get())) {
        if (event != CMARK_EVENT_ENTER) {
            continue;
        }
        cmark_node* node = cmark_iter_get_node(iterator.get());
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
                if (const char* literal = cmark_node_get_literal(node)) {
                    textNodes.push_back(rendering.text.size());
                    rendering.text.append(literal);
                    textNodes.push_back(rendering.text.size());
                }
                break;
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                if (const char* literal = cmark_node_get_literal(node)) {
                    rendering.text.append(literal);
                }
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                rendering.text.push_back('\n');
                break;
            default:
                break;
        }
    }
    // Looked at once the whole rendering is known: a "<" is classified by what follows it, which may
    // come from a later node. A rendering that shows less than the source did (an escape or a link
    // in what follows) asks for the strictest closer, ">", which every other closer ends with.
    const std::string_view whole = rendering.text;
    rendering.destination = whole.find("](") != std::string_view::npos;
    for (std::size_t index = 0; index < textNodes.size(); index += 2) {
        const std::size_t start = textNodes[index];
        const std::string_view node = whole.substr(start, textNodes[index + 1] - start);
        if (rendering.firstDelimiter == std::string::npos &&
            node.find_first_of("*_~") != std::string_view::npos) {
            rendering.firstDelimiter = start;
        }
        rendering.backtick = rendering.backtick || node.find('`') != std::string_view::npos;
        rendering.bracket = rendering.bracket || node.find('[') != std::string_view::npos;
        for (std::size_t at = node.find('<'); at != std::string_view::npos; at = node.find('<', at + 1)) {
            const std::string_view after = whole.substr(start + at + 1);
            if (after.starts_with("?")) {
                rendering.instruction = true;
            } else if (after.starts_with("!--")) {
                rendering.comment = true;
            } else if (after.starts_with("![CDATA[")) {
                rendering.cdata = true;
            } else {
                rendering.angle = true;
            }
        }
    }
    return rendering;
}

std::optional<std::string> paragraphText(std::string_view text) {
    auto rendering = paragraphRendering(text);
    if (!rendering) {
        return std::nullopt;
    }
    return std::move(rendering->text);
}

// The text with its first block marker escaped, so that it reads as a paragraph: the first character
// or, after leading digits, the "." or ")" that would make a numbered item. Absent when that character
// cannot be escaped (a backslash before it would stay as a visible character).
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
    escaped.reserve(text.size() + 1);
    escaped.append(text.substr(0, at));
    escaped.push_back('\\');
    escaped.append(text.substr(at));
    return escaped;
}

// The offset of the last `byte` in the text, or npos; a block at a time where the C library can.
std::size_t lastByte(std::string_view text, char byte) {
#if defined(__GLIBC__)
    if (text.empty()) {
        return std::string_view::npos;
    }
    const void* found = memrchr(text.data(), byte, text.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
#else
    return text.rfind(byte);
#endif
}

// Where a closer last occurs in the text, looked for from the end by its last byte the first time it
// is asked for: most starts leave nothing open, and then the rest is never read for it.
class LastOccurrence {
public:
    LastOccurrence(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t offset() const {
        if (!offset_) {
            offset_ = find();
        }
        return *offset_;
    }

private:
    std::size_t find() const {
        const std::size_t before = needle_.size() - 1;
        for (std::size_t end = text_.size(); end > before;) {
            const std::size_t at = lastByte(text_.substr(0, end), needle_.back());
            if (at == std::string_view::npos || at < before) {
                break;
            }
            if (text_.substr(at - before, before) == needle_.substr(0, before)) {
                return at - before;
            }
            end = at;
        }
        return std::string_view::npos;
    }

    std::string_view text_;
    std::string_view needle_;
    mutable std::optional<std::size_t> offset_;
};

// Whether the text holds `needle` at or after `from`, from where each needle last occurs.
struct LastOccurrences {
    explicit LastOccurrences(std::string_view text)
        : backtick(text, "`"),
          closeParen(text, ")"),
          greater(text, ">"),
          instructionEnd(text, "?>"),
          commentEnd(text, "-->"),
          cdataEnd(text, "]]>") {}
    static bool after(const LastOccurrence& last, std::size_t from) {
        const std::size_t offset = last.offset();
        return offset != std::string_view::npos && offset >= from;
    }
    LastOccurrence backtick, closeParen, greater, instructionEnd, commentEnd, cdataEnd;
};

// Whether a "]" in the rest may close a link or image opener that the start left open. Each "]"
// takes the latest opener off the list, closed or not, so one reaches the start's openers exactly when
// the rest has taken off all of its own first. Counting brackets in the rest is exact when every "["
// in it opens: no escapes, code spans, raw HTML or autolinks, and no destination or title that could
// hold one ("](" always followed by ")"). Otherwise any "]" counts.
bool closesEarlierBracket(std::string_view rest) {
    if (rest.find(']') == std::string_view::npos) {
        return false;
    }
    if (rest.find_first_of("\\`<") != std::string_view::npos) {
        return true;
    }
    std::size_t open = 0;
    for (std::size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '[') {
            ++open;
        } else if (rest[at] == ']') {
            if (open == 0) {
                return true;
            }
            --open;
            if (at + 1 < rest.size() && rest[at + 1] == '(' &&
                (at + 2 == rest.size() || rest[at + 2] != ')')) {
                return true;
            }
        }
    }
    return false;
}

// Whether the line may be cut before `at`: between two ASCII characters that no construct reads as
// one piece. No delimiter run beside the cut unless a blank follows it (its flanking looks at both
// sides), no escape, "![" or "](" or backtick run across it, no entity that it could split.
bool mayCutBefore(std::string_view line, std::size_t at) {
    const auto before = static_cast<unsigned char>(line[at - 1]);
    const auto after = static_cast<unsigned char>(line[at]);
    if (before >= 0x80 || after >= 0x80) {
        return false;
    }
    // A run before the cut that the line follows with a blank sees the same flanking at the end of
    // the start.
    const std::string_view delimiters = "*_~";
    if ((delimiters.find(static_cast<char>(before)) != std::string_view::npos && after != ' ' &&
         after != '\t') ||
        delimiters.find(static_cast<char>(after)) != std::string_view::npos) {
        return false;
    }
    if (before == '\\' || before == '!' || before == ']' || (before == '`' && after == '`')) {
        return false;
    }
    // The longest entity, "&CounterClockwiseContourIntegral;", has 33 characters.
    constexpr std::size_t longestEntity = 40;
    const std::size_t from = at > longestEntity ? at - longestEntity : 0;
    return line.substr(from, at - from).find('&') == std::string_view::npos;
}

// How the parser classes the character on one side of a delimiter run for its flanking: the ends of
// the text count as white space. Absent for a character whose class needs its Unicode category.
enum class Flank { space, punctuation, other };
std::optional<Flank> flankClass(std::string_view line, std::ptrdiff_t at) {
    if (at < 0 || static_cast<std::size_t>(at) >= line.size()) {
        return Flank::space;
    }
    const auto c = static_cast<unsigned char>(line[static_cast<std::size_t>(at)]);
    if (c >= 0x80) {
        return std::nullopt;
    }
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
        return Flank::space;
    }
    return isASCIIPunctuation(static_cast<char>(c)) ? Flank::punctuation : Flank::other;
}

// One delimiter run on the parser's list, linked to its neighbours there.
struct Delimiter {
    char character;
    std::size_t position;
    std::size_t length;     // as scanned: what the rule of 3 and the lower bounds look at
    std::size_t remaining;  // not yet taken by a match
    bool canOpen;
    bool canClose;
    std::ptrdiff_t previous;
    std::ptrdiff_t next;
    bool live = true;
};

// Whether a delimiter run before `cut` is found by a closer at or after it, for a line that holds
// nothing but plain characters, backslash escapes and "*", "_", "~" runs; absent for any other line,
// whose start must then be decided as before. It runs the parser's own procedure over the runs of
// the whole line, as cmark-gfm 0.29.0.gfm.6 runs it, in linear time:
// - A "*" or "_" run's flanking looks past an unescaped "~" run beside it to the character beyond
//   (the end of the text if there is none), as that parser's does.
// - A "~" run is scanned 100 at a time and is a delimiter only at length 1 or 2; its closer takes the
//   nearest "~" opener that suits it and makes a strikethrough only when their lengths agree;
//   otherwise both stay and the next closer is read.
// - A closer that finds no opener sets the lower bound for closers of its character and length mod 3
//   (not of its "can open", unlike later releases) and leaves the list unless it can open.
// When no run before the cut is ever found by a closer after it, the start's runs end as the start
// alone leaves them: closers are read from left to right, so those in the start meet the same list,
// and later matches remove only runs between two runs of the rest.
std::optional<bool> delimiterReachesBefore(std::string_view line, std::size_t cut) {
    if (line.find_first_of(std::string_view("`<[]&\0", 6)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<Delimiter> list;
    std::vector<bool> escaped(line.size(), false);
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c == '\\' && at + 1 < line.size() && isASCIIPunctuation(line[at + 1])) {
            escaped[at + 1] = true;
            at += 2;
            continue;
        }
        if (c != '*' && c != '_' && c != '~') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] == c && (c != '~' || end - at < 100)) {
            ++end;
        }
        auto before = static_cast<std::ptrdiff_t>(at) - 1;
        auto after = static_cast<std::ptrdiff_t>(end);
        if (c != '~') {
            while (before >= 0 && line[static_cast<std::size_t>(before)] == '~' &&
                   !escaped[static_cast<std::size_t>(before)]) {
                --before;
            }
            while (static_cast<std::size_t>(after) < line.size() &&
                   line[static_cast<std::size_t>(after)] == '~') {
                ++after;
            }
        }
        const auto previous = flankClass(line, before);
        const auto following = flankClass(line, after);
        if (!previous || !following) {
            return std::nullopt;
        }
        const bool left =
            *following != Flank::space && (*following != Flank::punctuation || *previous != Flank::other);
        const bool right =
            *previous != Flank::space && (*previous != Flank::punctuation || *following != Flank::other);
        bool canOpen = left;
        bool canClose = right;
        if (c == '_') {
            canOpen = left && (!right || *previous == Flank::punctuation);
            canClose = right && (!left || *following == Flank::punctuation);
        }
        const std::size_t length = end - at;
        if (c == '~' ? (left || right) && length <= 2 : canOpen || canClose) {
            const auto index = static_cast<std::ptrdiff_t>(list.size());
            list.push_back({c, at, length, length, canOpen, canClose, index - 1, -1, true});
            if (index > 0) {
                list[static_cast<std::size_t>(index - 1)].next = index;
            }
        }
        at = end;
    }
    const auto item = [&](std::ptrdiff_t index) -> Delimiter& {
        return list[static_cast<std::size_t>(index)];
    };
    const auto unlink = [&](std::ptrdiff_t index) {
        Delimiter& gone = item(index);
        gone.live = false;
        if (gone.previous >= 0) {
            item(gone.previous).next = gone.next;
        }
        if (gone.next >= 0) {
            item(gone.next).previous = gone.previous;
        }
    };
    const auto kind = [](char c) -> std::size_t { return c == '*' ? 0 : c == '_' ? 1 : 2; };
    // The parser reads back from a closer to the first opener that suits it, which takes time in
    // the square of the runs when many openers suit no closer. Whether one suits depends only on its
    // character, whether it can close and its length mod 3, so the openers read so far are kept by
    // those, in the order of the line, and the nearest of each kind that suits is the one found.
    // The list keeps that order, so comparing indexes compares places in the line.
    std::vector<std::ptrdiff_t> passed[3][2][3];
    const auto pass = [&](std::ptrdiff_t index) {
        const Delimiter& delimiter = item(index);
        if (delimiter.live && delimiter.canOpen) {
            passed[kind(delimiter.character)][delimiter.canClose ? 1 : 0][delimiter.length % 3].push_back(
                index);
        }
    };
    // The lower bound for a closer's search: the run before the last closer of its character and
    // length mod 3 that found nothing. A bound that has since left the list is never met again.
    std::ptrdiff_t lowest[3][3] = {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}};
    std::ptrdiff_t closer = list.empty() ? -1 : 0;
    while (closer >= 0) {
        Delimiter& closing = item(closer);
        if (!closing.canClose) {
            pass(closer);
            closer = closing.next;
            continue;
        }
        std::ptrdiff_t& bottom = lowest[kind(closing.character)][closing.length % 3];
        std::ptrdiff_t opener = -1;
        for (std::size_t canClose = 0; canClose < 2; ++canClose) {
            for (std::size_t modulo = 0; modulo < 3; ++modulo) {
                // The rule of 3: a run that can both open and close pairs with a closer only when
                // their lengths' sum is no multiple of 3, unless both lengths are.
                if ((canClose == 1 || closing.canOpen) && closing.length % 3 != 0 &&
                    (modulo + closing.length) % 3 == 0) {
                    continue;
                }
                auto& openers = passed[kind(closing.character)][canClose][modulo];
                while (!openers.empty() && !item(openers.back()).live) {
                    openers.pop_back();
                }
                if (!openers.empty()) {
                    opener = std::max(opener, openers.back());
                }
            }
        }
        if (opener < 0 || (bottom >= 0 && item(bottom).live && opener <= bottom)) {
            bottom = closing.previous;
            const std::ptrdiff_t next = closing.next;
            if (closing.canOpen) {
                pass(closer);
            } else {
                unlink(closer);
            }
            closer = next;
            continue;
        }
        Delimiter& opening = item(opener);
        if (opening.position < cut && closing.position >= cut) {
            return true;
        }
        const auto removeBetween = [&] {
            for (std::ptrdiff_t between = closing.previous; between != opener;) {
                const std::ptrdiff_t earlier = item(between).previous;
                unlink(between);
                between = earlier;
            }
        };
        if (closing.character == '~') {
            const std::ptrdiff_t next = closing.next;
            if (opening.remaining == closing.remaining) {
                removeBetween();
                unlink(closer);
                unlink(opener);
            } else {
                pass(closer);
            }
            closer = next;
            continue;
        }
        const std::size_t used = opening.remaining >= 2 && closing.remaining >= 2 ? 2 : 1;
        opening.remaining -= used;
        closing.remaining -= used;
        removeBetween();
        if (opening.remaining == 0) {
            unlink(opener);
        }
        if (closing.remaining == 0) {
            const std::ptrdiff_t next = closing.next;
            unlink(closer);
            closer = next;
        }
    }
    return false;
}

// Characters beyond those asked for that the start must render, so that a character the cut could
// still join (a combining mark) and trailing blanks that trimming would take cannot decide the count.
constexpr std::size_t spareCharacters = 8;
// Starts grow fourfold, from the smallest that holds four bytes for each character it must show
// (room for markup and for characters of several bytes): 512 bytes for a preview, 2048 for a plan
// title. Rendering the start is most of what a long answer costs, in proportion to its size.
constexpr std::size_t smallestStartSize = 512;
constexpr std::size_t lastStartSize = 32768;
constexpr std::size_t firstStartSize(std::size_t characters) {
    std::size_t size = smallestStartSize;
    while (size < 4 * (characters + spareCharacters) && size < lastStartSize) {
        size *= 4;
    }
    return size;
}

// The rendering of a beginning of the line that alone decides its first characters, or absent.
//
// The line is cut into a start and the rest. The rendering of the whole line begins with
// the rendering of the start, up to the first place where the rest can still change it:
// - Nothing in the rest reaches back before a construct that opens in the start and that the rest
//   closes. The cut keeps flanking, escapes and entities on their own side (`mayCutBefore`).
// - Emphasis and strikethrough openers left literal in the start can be closed by the rest; that
//   changes the rendering from the opener on, so they must lie after the characters asked for.
// - A code span, link, image or raw HTML that the start leaves open and the rest closes swallows
//   delimiters that had closed emphasis before it, so it changes what comes before it too: the rest
//   must hold no closer for any of them (a backtick, "]" or ")", ">", "?>", "-->", "]]>").
// - Block structure: a line without line ends is one paragraph exactly when its start is, except
//   for a line that begins with "[" (a reference definition needs the whole line); a thematic break,
//   an HTML block that is one tag, and a fence all need what the start would have left open.
std::optional<std::string> decidedStart(std::string_view inner, std::size_t characters, bool mayEscape) {
    const std::size_t first = firstStartSize(characters);
    if (inner.size() <= first || inner.front() == '[' || inner.find('\n') != std::string_view::npos ||
        inner.find('\r') != std::string_view::npos) {
        return std::nullopt;
    }
    const LastOccurrences last(inner);
    for (std::size_t size = first; size <= lastStartSize && size < inner.size(); size *= 4) {
        std::size_t cut = size;
        while (cut < inner.size() && !mayCutBefore(inner, cut)) {
            ++cut;
        }
        if (cut == inner.size()) {
            return std::nullopt;
        }
        const std::string_view head = inner.substr(0, cut);
        const auto rendering = paragraphRendering(head);
        if (!rendering) {
            // Read as a block, the start decides for the whole line when its kind shows in its first
            // characters (a heading, list item, quote, "~~~" fence, an HTML block that opens with a
            // known start): then the whole line is escaped as it would have been. A thematic break,
            // a "```" fence and an HTML block that is one tag depend on the whole line.
            if (!mayEscape || head.front() == '`' || (head.front() == '<' && head.back() == '>') ||
                head.find_first_not_of("*-_ \t") == std::string_view::npos) {
                return std::nullopt;
            }
            const auto escaped = withBlockStartEscaped(inner);
            if (!escaped) {
                return std::nullopt;
            }
            return decidedStart(*escaped, characters, false);
        }
        if ((rendering->backtick && LastOccurrences::after(last.backtick, cut)) ||
            (rendering->bracket && closesEarlierBracket(inner.substr(cut))) ||
            (rendering->destination && LastOccurrences::after(last.closeParen, cut)) ||
            (rendering->angle && LastOccurrences::after(last.greater, cut)) ||
            (rendering->instruction && LastOccurrences::after(last.instructionEnd, cut)) ||
            (rendering->comment && LastOccurrences::after(last.commentEnd, cut)) ||
            (rendering->cdata && LastOccurrences::after(last.cdataEnd, cut))) {
            continue;
        }
        const std::string_view text = rendering->text;
        const std::string_view trimmed = text::trimBlanks(text);
        const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
        const std::string_view window = text::prefix(trimmed, characters + spareCharacters);
        if (text::characterCount(window) < characters + spareCharacters || text::containsNewline(window) ||
            text::characterCount(text::trimBlanks(window)) <= characters ||
            (rendering->firstDelimiter != std::string::npos &&
             rendering->firstDelimiter < start + window.size() &&
             delimiterReachesBefore(inner, cut) != std::optional<bool>(false))) {
            continue;
        }
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace

std::string plainTextStart(std::string_view line, std::size_t characters) {
    std::size_t begin = 0;
    while (begin < line.size() && isParserSpace(line[begin])) {
        ++begin;
    }
    std::size_t end = line.size();
    while (end > begin && isParserSpace(line[end - 1])) {
        --end;
    }
    const std::string_view inner = line.substr(begin, end - begin);
    if (!inner.empty() && mayHoldMarkup(inner) && text::isValidUTF8(inner)) {
        if (auto start = decidedStart(inner, characters, true)) {
            start->insert(0, line.substr(0, begin));
            return std::move(*start);
        }
    }
    return plainText(line);
}

std::string plainText(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size() && isParserSpace(line[begin])) {
        ++begin;
    }
    std::size_t end = line.size();
    while (end > begin && isParserSpace(line[end - 1])) {
        --end;
    }
    const std::string_view inner = line.substr(begin, end - begin);
    if (inner.empty() || !mayHoldMarkup(inner) || !text::isValidUTF8(inner)) {
        return std::string(line);
    }
    // Escape only when the plain parse is not a paragraph: "***bold***" is a paragraph and must lose
    // its markup, while "***" alone is a thematic break and must stay.
    std::optional<std::string> plain = paragraphText(inner);
    if (!plain) {
        if (const auto escaped = withBlockStartEscaped(inner)) {
            plain = paragraphText(*escaped);
        }
    }
    if (!plain) {
        return std::string(line);
    }
    std::string result;
    result.reserve(line.size());
    result.append(line.substr(0, begin));
    result.append(*plain);
    result.append(line.substr(end));
    return result;
}

}  // namespace tirvel::markdown
