#include "TirvelControl/Services/InlineMarkdown.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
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

constexpr bool isASCIIPunctuation(char c) {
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
    std::size_t length() const { return needle_.size(); }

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

// Whether the text holds `needle` ending after `from`, from where each needle last occurs: a closer
// that a cut splits ("?" and ">" of "?>" may lie on either side) closes nothing in the start alone.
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
        return offset != std::string_view::npos && offset + last.length() > from;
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

// Compared at once rather than looked up: on a line of delimiter runs, where no place can be cut,
// the cut search asks this of every character.
bool isDelimiter(char c) {
    return c == '*' || c == '_' || c == '~';
}

// Whether a cut before `at` may split an entity: an "&" before it followed by nothing but the letters,
// digits and "#" that an entity's name or number is made of. The longest entity,
// "&CounterClockwiseContourIntegral;", has 33 characters.
bool splitsEntity(std::string_view line, std::size_t at) {
    constexpr std::size_t longestEntity = 40;
    for (std::size_t back = at; back > 0 && at - back < longestEntity; --back) {
        const char c = line[back - 1];
        if (c == '&') {
            return true;
        }
        if (!isDigit(c) && c != '#' && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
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
    if ((isDelimiter(static_cast<char>(before)) && after != ' ' && after != '\t') ||
        isDelimiter(static_cast<char>(after))) {
        return false;
    }
    if (before == '\\' || before == '!' || before == ']' || (before == '`' && after == '`')) {
        return false;
    }
    return !splitsEntity(line, at);
}

// How the parser classes the character on one side of a delimiter run for its flanking: the ends of
// the text count as white space. Absent for a character whose class needs its Unicode category.
// Looked up in a table: on a line of runs alone, each character is asked for twice.
enum class Flank { space, punctuation, other };
std::optional<Flank> flankClass(std::string_view line, std::ptrdiff_t at) {
    static constexpr auto classes = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::size_t c = 0; c < table.size(); ++c) {
            const auto character = static_cast<char>(c);
            table[c] = c >= 0x80                                                      ? 3
                       : c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' ? 0
                       : isASCIIPunctuation(character)                                ? 1
                                                                                      : 2;
        }
        return table;
    }();
    if (at < 0 || static_cast<std::size_t>(at) >= line.size()) {
        return Flank::space;
    }
    const std::uint8_t found = classes[static_cast<unsigned char>(line[static_cast<std::size_t>(at)])];
    if (found == 3) {
        return std::nullopt;
    }
    return static_cast<Flank>(found);
}

// One delimiter run on the parser's list, linked to its neighbours there.
// Kept in 32 bits, so that a long line of runs fits the caches: a million runs took 64 MB of list
// with 64-bit places, and the time per byte of a megabyte of them grew by half over 64 KB, although
// the instructions did not. A line too long for them is left to the parser.
struct Delimiter {
    std::uint32_t position;
    std::uint32_t length;     // as scanned: what the rule of 3 and the lower bounds look at
    std::uint32_t remaining;  // not yet taken by a match
    std::int32_t previous;
    std::int32_t next;
    char character;
    bool canOpen;
    bool canClose;
    bool live = true;
};

// Where `needle` next occurs at or after a place, for places asked mostly in increasing order: a
// place before the last answer gets the same answer without a search, so that openers that all
// look for the same missing closer cost one search between them.
class NextOccurrence {
public:
    NextOccurrence(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t from(std::size_t place) {
        if (!asked_ || place < place_ || (found_ != std::string_view::npos && place > found_)) {
            found_ = text_.find(needle_, place);
            place_ = place;
            asked_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    std::size_t place_ = 0;
    std::size_t found_ = std::string_view::npos;
    bool asked_ = false;
};

// Where raw HTML that ends in a run of `repeated` and ">" next ends, as cmark-gfm 0.29.0.gfm.6 reads
// a processing instruction ("?" ... "?>") and CDATA ("<![CDATA[" ... "]]>"): its pattern reads a
// "?" with the character after it (any but ">") and a "]" or "]]" the same way, so a ">" ends the
// construct only when the run of "?" before it, counted from where the construct's text begins, is
// odd, or the run of "]" leaves 2 over from threes; "??>" and "]]]>" do not end it. The first such ">"
// at or after a place, for places asked in increasing order: each ">" is looked at by one search.
class RunCloser {
public:
    RunCloser(std::string_view line, char repeated, std::size_t modulus, std::size_t remainder)
        : line_(line), repeated_(repeated), modulus_(modulus), remainder_(remainder) {}

    // The place of the ">" that ends a construct whose text begins at `begin`, or npos.
    std::size_t endFrom(std::size_t begin) {
        // A run at the beginning counts from there, whatever comes before it.
        std::size_t at = begin;
        while (at < line_.size() && line_[at] == repeated_) {
            ++at;
        }
        if (at == line_.size()) {
            return npos;
        }
        if (line_[at] == '>') {
            if ((at - begin) % modulus_ == remainder_) {
                return at;
            }
            ++at;
        }
        // Past the first character that is not in a run, every run is whole.
        return next(at);
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    std::size_t next(std::size_t place) {
        if (asked_ && place >= place_ && (found_ == npos || place <= found_)) {
            return found_;
        }
        asked_ = true;
        place_ = place;
        for (std::size_t at = line_.find('>', place); at != npos; at = line_.find('>', at + 1)) {
            std::size_t run = at;
            while (run > place && line_[run - 1] == repeated_) {
                --run;
            }
            if ((at - run) % modulus_ == remainder_) {
                found_ = at;
                return found_;
            }
        }
        found_ = npos;
        return found_;
    }

    std::string_view line_;
    char repeated_;
    std::size_t modulus_;
    std::size_t remainder_;
    std::size_t place_ = 0;
    std::size_t found_ = npos;
    bool asked_ = false;
};

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIAlphanumeric(char c) {
    return isASCIILetter(c) || isDigit(c);
}

// The white space of the parser's raw HTML and link scanners.
bool isInlineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a "<" begins, as cmark-gfm 0.29.0.gfm.6 reads it inline: where the autolink or raw HTML
// ends, npos when the "<" stays literal, or absent where this reading is not sure to be the
// parser's (open tags whose quoted values would be read too many times over).
class AngleReader {
public:
    explicit AngleReader(std::string_view line)
        : line_(line),
          greater_(line, ">"),
          singleQuote_(line, "'"),
          doubleQuote_(line, "\""),
          dashes_(line, "--"),
          instructionEnd_(line, '?', 2, 1),
          cdataEnd_(line, ']', 3, 2) {}

    std::optional<std::size_t> endFrom(std::size_t at) {
        const std::size_t begin = at + 1;
        if (const std::size_t end = uriAutolinkEnd(begin); end != npos) {
            return end;
        }
        if (const std::size_t end = emailAutolinkEnd(begin); end != npos) {
            return end;
        }
        const std::string_view after = line_.substr(begin);
        if (after.starts_with("?")) {
            const std::size_t end = instructionEnd_.endFrom(begin + 1);
            return end == npos ? npos : end + 1;
        }
        if (after.starts_with("!--")) {
            return commentEnd(begin + 3);
        }
        if (after.starts_with("![CDATA[")) {
            const std::size_t end = cdataEnd_.endFrom(begin + 8);
            return end == npos ? npos : end + 1;
        }
        if (after.starts_with("!")) {
            // A declaration: capital letters, white space, then anything up to the first ">".
            std::size_t at2 = begin + 1;
            while (at2 < line_.size() && line_[at2] >= 'A' && line_[at2] <= 'Z') {
                ++at2;
            }
            if (at2 == begin + 1 || at2 == line_.size() || !isInlineSpace(line_[at2])) {
                return npos;
            }
            const std::size_t end = greater_.from(at2);
            return end == npos ? npos : end + 1;
        }
        if (after.starts_with("/")) {
            std::size_t at2 = tagNameEnd(begin + 1);
            if (at2 == npos) {
                return npos;
            }
            at2 = skipSpace(at2);
            return at2 < line_.size() && line_[at2] == '>' ? at2 + 1 : npos;
        }
        // Quoted values can hold "<", so tags read from within them may cover the same text again:
        // past a few times the line's length the reading gives up rather than grow with its square.
        const std::size_t end = openTagEnd(begin);
        tagWork_ += (end == npos ? reached_ : end) - begin;
        if (tagWork_ > 8 * line_.size() + 4096) {
            return std::nullopt;
        }
        return end;
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    std::size_t skipSpace(std::size_t at) const {
        while (at < line_.size() && isInlineSpace(line_[at])) {
            ++at;
        }
        return at;
    }

    std::size_t tagNameEnd(std::size_t at) const {
        if (at >= line_.size() || !isASCIILetter(line_[at])) {
            return npos;
        }
        ++at;
        while (at < line_.size() && (isASCIIAlphanumeric(line_[at]) || line_[at] == '-')) {
            ++at;
        }
        return at;
    }

    std::size_t uriAutolinkEnd(std::size_t at) const {
        std::size_t end = at;
        while (end < line_.size() && (isASCIIAlphanumeric(line_[end]) || line_[end] == '.' ||
                                      line_[end] == '+' || line_[end] == '-')) {
            ++end;
        }
        if (end - at < 2 || end - at > 32 || !isASCIILetter(line_[at]) || end == line_.size() ||
            line_[end] != ':') {
            return npos;
        }
        for (++end; end < line_.size(); ++end) {
            const auto c = static_cast<unsigned char>(line_[end]);
            if (c == '>') {
                return end + 1;
            }
            if (c <= 0x20 || c == '<') {
                return npos;
            }
        }
        return npos;
    }

    std::size_t emailAutolinkEnd(std::size_t at) const {
        static constexpr std::string_view localPunctuation = ".!#$%&'*+/=?^_`{|}~-";
        std::size_t end = at;
        while (end < line_.size() &&
               (isASCIIAlphanumeric(line_[end]) || localPunctuation.find(line_[end]) != npos)) {
            ++end;
        }
        if (end == at || end == line_.size() || line_[end] != '@') {
            return npos;
        }
        while (true) {
            const std::size_t label = ++end;
            while (end < line_.size() && (isASCIIAlphanumeric(line_[end]) || line_[end] == '-')) {
                ++end;
            }
            if (end == label || end - label > 63 || line_[label] == '-' || line_[end - 1] == '-' ||
                end == line_.size()) {
                return npos;
            }
            if (line_[end] == '>') {
                return end + 1;
            }
            if (line_[end] != '.') {
                return npos;
            }
        }
    }

    // After "<!--": "-->" right away, or text that neither begins with ">" or "->" nor holds "--",
    // then "-->".
    std::size_t commentEnd(std::size_t at) {
        const std::string_view text = line_.substr(at);
        if (text.starts_with("-->")) {
            return at + 3;
        }
        if (text.starts_with(">") || text.starts_with("->")) {
            return npos;
        }
        const std::size_t dashes = dashes_.from(at);
        if (dashes == npos || dashes == at || dashes + 2 >= line_.size() || line_[dashes + 2] != '>') {
            return npos;
        }
        return dashes + 3;
    }

    std::size_t openTagEnd(std::size_t at) {
        reached_ = at;
        at = tagNameEnd(at);
        if (at == npos) {
            return npos;
        }
        while (true) {
            const std::size_t name = skipSpace(at);
            reached_ = name;
            if (name == line_.size()) {
                return npos;
            }
            if (line_[name] == '>') {
                return name + 1;
            }
            if (line_[name] == '/') {
                return name + 1 < line_.size() && line_[name + 1] == '>' ? name + 2 : npos;
            }
            const char first = line_[name];
            if (name == at || !(isASCIILetter(first) || first == '_' || first == ':')) {
                return npos;
            }
            at = name + 1;
            while (at < line_.size() && (isASCIIAlphanumeric(line_[at]) || line_[at] == '_' ||
                                         line_[at] == ':' || line_[at] == '.' || line_[at] == '-')) {
                ++at;
            }
            std::size_t value = skipSpace(at);
            if (value == line_.size() || line_[value] != '=') {
                continue;
            }
            value = skipSpace(value + 1);
            if (value == line_.size()) {
                return npos;
            }
            if (line_[value] == '\'' || line_[value] == '"') {
                const std::size_t close =
                    (line_[value] == '\'' ? singleQuote_ : doubleQuote_).from(value + 1);
                if (close == npos) {
                    return npos;
                }
                at = close + 1;
                continue;
            }
            static constexpr std::string_view notUnquoted = "\"'=<>` \t\n\r\v\f";
            at = value;
            while (at < line_.size() && notUnquoted.find(line_[at]) == npos) {
                ++at;
            }
            if (at == value) {
                return npos;
            }
        }
    }

    std::string_view line_;
    std::size_t tagWork_ = 0;
    std::size_t reached_ = 0;  // how far the last open tag was read
    NextOccurrence greater_, singleQuote_, doubleQuote_, dashes_;
    RunCloser instructionEnd_, cdataEnd_;
};

// An inline link's destination, title and ")" as cmark-gfm 0.29.0.gfm.6 reads them after "](",
// reading the line as written where the parser reads a paragraph whose line ends are "\n" and whose
// later lines lose their leading blanks: neither changes where any of them ends.

// The white space around a destination and a title.
std::size_t skipLinkSpace(std::string_view line, std::size_t at) {
    while (at < line.size() && isInlineSpace(line[at])) {
        ++at;
    }
    return at;
}

// Where the destination beginning at `at` ends, or npos when there is none. After "<" it runs to the
// first ">" outside an escape (a backslash and any character after it, a line end too), and a line end or
// "<" before that leaves none. Otherwise it runs to a blank or line end, or to a ")" that closes no
// "(" of its own, outside escapes of ASCII punctuation; a 33rd "(" left open leaves none. Neither
// kind may reach the end of the line.
std::size_t destinationEnd(std::string_view line, std::size_t at) {
    constexpr std::size_t npos = std::string_view::npos;
    if (at < line.size() && line[at] == '<') {
        for (std::size_t end = at + 1; end < line.size();) {
            const char c = line[end];
            if (c == '>') {
                return end + 1 < line.size() ? end + 1 : npos;
            }
            if (c == '\\') {
                // "\r\n" is one line end to the parser.
                end += line.compare(end + 1, 2, "\r\n") == 0 ? 3 : 2;
            } else if (c == '\n' || c == '\r' || c == '<') {
                return npos;
            } else {
                ++end;
            }
        }
        return npos;
    }
    constexpr std::size_t deepest = 32;
    std::size_t open = 0;
    std::size_t end = at;
    while (end < line.size()) {
        const char c = line[end];
        if (c == '\\' && end + 1 < line.size() && isASCIIPunctuation(line[end + 1])) {
            end += 2;
        } else if (c == '(') {
            if (++open > deepest) {
                return npos;
            }
            ++end;
        } else if (c == ')') {
            if (open == 0) {
                break;
            }
            --open;
            ++end;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (end == at) {
                return npos;
            }
            break;
        } else {
            ++end;
        }
    }
    return end < line.size() ? end : npos;
}

// Where the title beginning at `at` ends, or `at` when none begins there, and how far it was read.
// A title in "...", '...' or (...) ends at the first closing quote (or either parenthesis) that no
// backslash comes right before; its pattern lets a backslash stand for itself or escape what follows,
// and the longest match is taken, so any character after a backslash may belong to the title,
// whatever comes before it. When that first character is a "(" or there is none, the title ends at
// the last closing character before it, if any: then a beginning of the line that holds such a
// character but stops short of the one that decided may end the title where the whole line does not.
struct Title {
    std::size_t end;
    std::size_t read;     // the place of the character that decided, or the end of the line
    std::size_t escaped;  // the place of the first closing character after a backslash, or npos
};
Title titleAt(std::string_view line, std::size_t at) {
    if (at >= line.size() || (line[at] != '"' && line[at] != '\'' && line[at] != '(')) {
        return {at, at, std::string_view::npos};
    }
    const char opening = line[at];
    const char closing = opening == '(' ? ')' : opening;
    std::size_t firstClosing = std::string_view::npos;
    std::size_t lastClosing = std::string_view::npos;
    std::size_t end = at + 1;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (c != closing && (opening != '(' || c != '(')) {
            continue;
        }
        const bool escaped = line[end - 1] == '\\';
        if (!escaped) {
            if (c == closing) {
                return {end + 1, end, firstClosing};
            }
            break;
        }
        if (c == closing) {
            firstClosing = std::min(firstClosing, end);
            lastClosing = end;
        }
    }
    return {lastClosing == std::string_view::npos ? at : lastClosing + 1, end, firstClosing};
}

// The inline link whose destination follows "](" at `at`: white space, the destination, white space
// and a title (only after white space), white space, ")".
struct Link {
    std::size_t end;  // the place of the ")", or npos when no link forms there
    // Where a cut makes a title of the start alone end elsewhere: after the title's first closing
    // character after a backslash and up to the character that decided; npos for both when nowhere.
    std::size_t unsureFrom = std::string_view::npos;
    std::size_t unsureTo = std::string_view::npos;
};
Link linkAt(std::string_view line, std::size_t at) {
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t destination = destinationEnd(line, skipLinkSpace(line, at));
    if (destination == npos) {
        return {npos};
    }
    Link link{npos};
    std::size_t end = skipLinkSpace(line, destination);
    if (end != destination && end < line.size()) {
        const Title title = titleAt(line, end);
        if (title.escaped != std::string_view::npos) {
            link.unsureFrom = title.escaped;
            link.unsureTo = title.read;
        }
        end = skipLinkSpace(line, title.end);
    }
    if (end < line.size() && line[end] == ')') {
        link.end = end;
    }
    return link;
}

// Where a backtick run ends a code span, as cmark-gfm 0.29.0.gfm.6 finds its closer: the next run of
// the same length, read from the opener on, with that release's memory of where runs of each length
// were last seen. Once one search has read to the end of the text without a closer, an opener
// whose length was last seen before it stays literal, even where a run of that length follows (the
// memory keeps the run last read, which a later search may have moved back).
class BacktickReader {
public:
    explicit BacktickReader(std::string_view line) : line_(line) {}

    // Where the span that a run at `at` opens ends, and whether it closes; where the run ends if not.
    std::pair<std::size_t, bool> spanFrom(std::size_t at) {
        std::size_t begin = at;
        while (begin < line_.size() && line_[begin] == '`') {
            ++begin;
        }
        const std::size_t length = begin - at;
        if (length > longestRun || (readToEnd_ && lastSeen(length) <= begin)) {
            return {begin, false};
        }
        for (std::size_t place = begin;;) {
            place = line_.find('`', place);
            if (place == std::string_view::npos) {
                readToEnd_ = true;
                return {begin, false};
            }
            std::size_t end = place;
            while (end < line_.size() && line_[end] == '`') {
                ++end;
            }
            if (end - place <= longestRun) {
                seen_[end - place] = place;
            }
            if (end - place == length) {
                return {end, true};
            }
            place = end;
        }
    }

private:
    static constexpr std::size_t longestRun = 1000;

    std::size_t lastSeen(std::size_t length) const {
        const auto found = seen_.find(length);
        return found == seen_.end() ? 0 : found->second;
    }

    std::string_view line_;
    std::unordered_map<std::size_t, std::size_t> seen_;
    bool readToEnd_ = false;
};

// A link or image opener on the parser's bracket list.
struct Bracket {
    std::size_t position;
    std::size_t delimiters;  // how many delimiter runs were on the list when it opened
    bool image;
    bool active = true;
};

// Whether a delimiter run before `cut` is found by a closer at or after it; absent for a line that
// holds a NUL, a character whose class needs its Unicode category beside a run, or open tags
// that this reading gives up on (see `AngleReader`), whose start must then be decided as before. It reads the
// line as cmark-gfm 0.29.0.gfm.6 reads inlines, from left to right: code spans (a backtick run and the next
// run of its length), autolinks and raw HTML, link destinations and entities hold no delimiters; a link or
// image that forms matches the runs of its text among themselves and takes them off the list. A construct
// that the cut splits changes the start, which counts as reaching it. Then it runs the parser's own procedure
// over the runs left, as that release runs it, in linear time:
// - A "*" or "_" run's flanking looks past an unescaped "~" run beside it to the character beyond
//   (the end of the text if there is none), as that parser's does. Flanking reads the characters of
//   the line, whatever construct they belong to.
// - A "~" run is scanned 100 at a time and is a delimiter only at length 1 or 2; its closer takes the
//   nearest "~" opener that suits it and makes a strikethrough only when their lengths agree;
//   otherwise both stay and the next closer is read.
// - A closer that finds no opener sets the lower bound for closers of its character and length mod 3
//   (not of its "can open", unlike later releases) and leaves the list unless it can open.
// When no run before the cut is ever found by a closer after it, the start's runs end as the start
// alone leaves them: closers are read from left to right, so those in the start meet the same list,
// and later matches remove only runs between two runs of the rest.
//
// With `spans`, it reads the whole line whatever the cut and keeps there where each construct and
// each match of runs begins and ends, as the places that a cut must not split.
//
// With `runs`, it keeps there the runs that were on the list, in the order of the line, each with
// what no match took of it.
std::optional<bool> delimiterReachesBefore(std::string_view line, std::size_t cut,
                                           std::vector<std::pair<std::size_t, std::size_t>>* spans = nullptr,
                                           std::vector<Delimiter>* runs = nullptr) {
    if (line.find('\0') != std::string_view::npos || line.size() > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    const auto splits = [cut, spans](std::size_t begin, std::size_t end) {
        if (spans != nullptr) {
            spans->emplace_back(begin, end);
            return false;
        }
        return begin < cut && end > cut;
    };
    BacktickReader backticks(line);
    AngleReader angle(line);
    std::vector<Bracket> brackets;
    std::vector<Delimiter> list;
    std::vector<bool> escaped(line.size(), false);
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c == '\\' && at + 1 < line.size() && isASCIIPunctuation(line[at + 1])) {
            escaped[at + 1] = true;
            at += 2;
            continue;
        }
        if (c == '`') {
            const auto [end, closed] = backticks.spanFrom(at);
            if (closed && splits(at, end)) {
                return true;
            }
            at = end;
            continue;
        }
        if (c == '<') {
            const auto end = angle.endFrom(at);
            if (!end) {
                return std::nullopt;
            }
            if (*end == std::string_view::npos) {
                ++at;
                continue;
            }
            if (splits(at, *end)) {
                return true;
            }
            at = *end;
            continue;
        }
        if (c == '[' || (c == '!' && at + 1 < line.size() && line[at + 1] == '[')) {
            brackets.push_back({at, list.size(), c == '!'});
            at += c == '!' ? 2 : 1;
            continue;
        }
        if (c == ']') {
            if (brackets.empty()) {
                ++at;
                continue;
            }
            const Bracket opener = brackets.back();
            brackets.pop_back();
            // Without reference definitions (the line reads as a paragraph) only an inline
            // destination makes a link.
            if (!opener.active || at + 1 == line.size() || line[at + 1] != '(') {
                ++at;
                continue;
            }
            const Link link = linkAt(line, at + 2);
            // A title read past the cut may end elsewhere in the start alone.
            if (link.unsureFrom != std::string_view::npos && splits(link.unsureFrom, link.unsureTo + 1)) {
                return true;
            }
            const std::size_t end = link.end;
            if (end == std::string_view::npos) {
                ++at;
                continue;
            }
            if (splits(opener.position, end + 1)) {
                return true;
            }
            list.resize(opener.delimiters);
            if (!list.empty()) {
                list.back().next = -1;
            }
            if (!opener.image) {
                for (Bracket& earlier : brackets) {
                    if (!earlier.image) {
                        earlier.active = false;
                    }
                }
            }
            at = end + 1;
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
            const auto index = static_cast<std::int32_t>(list.size());
            const auto place = static_cast<std::uint32_t>(at);
            const auto scanned = static_cast<std::uint32_t>(length);
            list.push_back({place, scanned, scanned, index - 1, -1, c, canOpen, canClose, true});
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
    // The latest opener of each character is kept as well: it suits most closers, which then need
    // not look at each kind.
    std::vector<std::ptrdiff_t> passed[3][2][3];
    std::vector<std::ptrdiff_t> latest[3];
    const auto pass = [&](std::ptrdiff_t index) {
        const Delimiter& delimiter = item(index);
        if (delimiter.live && delimiter.canOpen) {
            passed[kind(delimiter.character)][delimiter.canClose ? 1 : 0][delimiter.length % 3].push_back(
                index);
            latest[kind(delimiter.character)].push_back(index);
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
        const std::size_t closingKind = kind(closing.character);
        const std::size_t closingModulo = closing.length % 3;
        std::ptrdiff_t& bottom = lowest[closingKind][closingModulo];
        // The rule of 3: a run that can both open and close pairs with a closer only when their
        // lengths' sum is no multiple of 3, unless both lengths are. Worked out once for the closer:
        // on a line of runs alone, this search is most of what the procedure costs.
        const std::size_t unsuited = closingModulo == 0 ? 3 : 3 - closingModulo;
        std::ptrdiff_t opener = -1;
        auto& nearest = latest[closingKind];
        while (!nearest.empty() && !item(nearest.back()).live) {
            nearest.pop_back();
        }
        if (!nearest.empty()) {
            const Delimiter& candidate = item(nearest.back());
            if (!((candidate.canClose || closing.canOpen) && candidate.length % 3 == unsuited)) {
                opener = nearest.back();
            }
        }
        const bool search = opener < 0 && !nearest.empty();
        for (std::size_t canClose = 0; search && canClose < 2; ++canClose) {
            const bool ruleOfThree = canClose == 1 || closing.canOpen;
            for (std::size_t modulo = 0; modulo < 3; ++modulo) {
                if (ruleOfThree && modulo == unsuited) {
                    continue;
                }
                auto& openers = passed[closingKind][canClose][modulo];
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
        if (splits(opening.position, closing.position + 1)) {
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
                // A strikethrough keeps neither run as text.
                opening.remaining = 0;
                closing.remaining = 0;
            } else {
                pass(closer);
            }
            closer = next;
            continue;
        }
        const std::uint32_t used = opening.remaining >= 2 && closing.remaining >= 2 ? 2 : 1;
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
    if (runs != nullptr) {
        *runs = std::move(list);
    }
    return false;
}

// Whether a line without line ends, trimmed, made of text, escapes and delimiter runs alone, reads as
// a paragraph by what its first characters show: no list item ("*" followed by a blank), thematic
// break (nothing but "*", "-", "_" and blanks), "~~~" fence or heading, quote or other block that
// begins with "#", ">", "-", "+", "=", "|" or a digit. A line that might be one of them is left to
// the parser.
bool readsAsParagraph(std::string_view line) {
    const char first = line.front();
    if (isDigit(first) || first == '#' || first == '>' || first == '-' || first == '+' || first == '=' ||
        first == '|') {
        return false;
    }
    if (first == '*' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) {
        return false;
    }
    if (first == '~' && line.starts_with("~~~")) {
        return false;
    }
    return (first != '*' && first != '_') || line.find_first_not_of("*-_ \t") != std::string_view::npos;
}

// Whether the text begins a block other than a paragraph whatever follows its first characters: a
// list item ("-", "+" or "*" and a blank), a block quote (">"), or a heading ("#" to "######" and a
// blank).
bool opensOtherBlock(std::string_view text) {
    const auto blankAt = [&](std::size_t at) {
        return at < text.size() && (text[at] == ' ' || text[at] == '\t');
    };
    if (text.empty()) {
        return false;
    }
    const char first = text.front();
    if (first == '-' || first == '+' || first == '*') {
        return blankAt(1);
    }
    if (first == '>') {
        return true;
    }
    const std::size_t hashes = text.find_first_not_of('#');
    return hashes >= 1 && hashes <= 6 && blankAt(hashes);
}

// The plain text of a line that the delimiter procedure reads completely, without the parser: when
// the line holds nothing but text, escapes and "*", "_" and "~" runs (no code span, raw HTML,
// autolink, link, entity, line end or NUL can begin in it) and reads as a paragraph, the parser's
// rendering is the line with its escapes resolved and each run cut down to what no match took of it.
// A match takes characters off the inner ends of its two runs and a strikethrough takes both runs
// whole; which characters of a run remain never shows, as a run is one character repeated. Absent
// for any other line, which is left to the parser.
std::optional<std::string> delimiterRunsText(std::string_view line) {
    if (line.empty() || !readsAsParagraph(line)) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '\\' && at + 1 < line.size() && isASCIIPunctuation(line[at + 1])) {
            ++at;
        } else if (c == '`' || c == '<' || c == '[' || c == ']' || c == '&' || c == '\n' || c == '\r' ||
                   c == '\0') {
            return std::nullopt;
        }
    }
    std::vector<Delimiter> runs;
    if (delimiterReachesBefore(line, 0, nullptr, &runs) != std::optional<bool>(false)) {
        return std::nullopt;
    }
    // Never longer than the line: written in place, as a line of runs asks this of every character.
    std::string text(line.size(), '\0');
    std::size_t written = 0;
    auto run = runs.begin();
    for (std::size_t at = 0; at < line.size();) {
        if (run != runs.end() && run->position == at) {
            for (std::size_t kept = 0; kept < run->remaining; ++kept) {
                text[written++] = run->character;
            }
            at += run->length;
            ++run;
        } else if (line[at] == '\\' && at + 1 < line.size() && isASCIIPunctuation(line[at + 1])) {
            text[written++] = line[at + 1];
            at += 2;
        } else {
            text[written++] = line[at];
            ++at;
        }
    }
    text.resize(written);
    return text;
}

// Whether a line that begins with "[" may begin with a reference definition, which only the whole
// line decides: its label ends at the first unescaped "]", holds no unescaped "[" and is at most 1000
// bytes long (the parser's limit, with a margin here), and a ":" follows it.
bool mayBeginWithReferenceDefinition(std::string_view line) {
    constexpr std::size_t longestLabel = 1000 + 16;
    for (std::size_t at = 1; at < line.size() && at <= longestLabel + 1;) {
        if (line[at] == '\\' && at + 1 < line.size() && isASCIIPunctuation(line[at + 1])) {
            at += 2;
        } else if (line[at] == '[') {
            return false;
        } else if (line[at] == ']') {
            return at + 1 < line.size() && line[at + 1] == ':';
        } else {
            ++at;
        }
    }
    return false;
}

// Searched for one character at a time, which is many times faster than for either of two.
bool holdsLineEnd(std::string_view text) {
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// Whether every line after the first (a plan title keeps the carriage returns inside its line, which
// the parser reads as line ends) continues the paragraph that the first may begin: none is blank or
// begins with a character that could start a block or underline a heading, whatever its indentation.
// The start then reads as the same kind of block as the whole text, as a line without line ends does.
bool laterLinesContinueParagraph(std::string_view text) {
    if (!holdsLineEnd(text)) {
        return true;
    }
    static constexpr std::string_view continuing = "!\"$%&'(),./:;?@[\\]^{}";
    for (std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos;
         end = text.find_first_of("\r\n", end)) {
        std::size_t at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        if (at == text.size()) {
            return false;
        }
        const char first = text[at];
        if (isDigit(first)) {
            std::size_t after = at;
            while (after < text.size() && isDigit(text[after])) {
                ++after;
            }
            if (after < text.size() && (text[after] == '.' || text[after] == ')')) {
                return false;
            }
        } else if (!isASCIILetter(first) && static_cast<unsigned char>(first) < 0x80 &&
                   continuing.find(first) == std::string_view::npos) {
            return false;
        }
        end = at;
    }
    return true;
}

// Where each construct and each match of delimiter runs begins and ends, in order, as
// `delimiterReachesBefore` reads the whole line; absent where it does not read the line.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> spansOf(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!delimiterReachesBefore(line, 0, &spans)) {
        return std::nullopt;
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

// The first place at or after `from` where the line may be cut (`mayCutBefore`) that splits none of
// the spans; absent when there is none. A start cut inside one of them is turned down.
std::optional<std::size_t> cutOutsideSpans(std::string_view line, std::size_t from,
                                           const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    std::size_t cut = from;
    std::size_t reach = 0;  // the furthest end of the spans that begin before the cut
    for (std::size_t next = 0;;) {
        while (cut < line.size() && !mayCutBefore(line, cut)) {
            ++cut;
        }
        if (cut >= line.size()) {
            return std::nullopt;
        }
        while (next < spans.size() && spans[next].first < cut) {
            reach = std::max(reach, spans[next].second);
            ++next;
        }
        if (reach <= cut) {
            return cut;
        }
        cut = reach;
    }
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
//   must hold no closer for any of them (a backtick, ">", "?>", "-->", "]]>"), or for a link or image
//   ("]" or ")") the reading of the whole line must find none that the cut splits.
// - Block structure: a line without line ends, or whose later lines all continue its paragraph, is
//   one paragraph exactly when its start is, except for a line that may begin with a reference
//   definition (which needs the whole line); a thematic break, an HTML block that is one tag, and a
//   fence all need what the start would have left open.
std::optional<std::string> decidedStart(std::string_view inner, std::size_t characters, bool mayEscape) {
    const std::size_t first = firstStartSize(characters);
    if (inner.size() <= first || (inner.front() == '[' && mayBeginWithReferenceDefinition(inner)) ||
        !laterLinesContinueParagraph(inner)) {
        return std::nullopt;
    }
    const LastOccurrences last(inner);
    // The start cut before `cut`, if it decides: the answer for the whole line when it reads as
    // another block, absent within when the cut is turned down.
    const auto startBefore = [&](std::size_t cut) -> std::optional<std::optional<std::string>> {
        const std::string_view head = inner.substr(0, cut);
        const auto rendering = paragraphRendering(head);
        if (!rendering) {
            // Read as a block, the start decides for the whole line when its kind shows in its first
            // characters (a heading, list item, quote, "~~~" fence, an HTML block that opens with a
            // known start): then the whole line is escaped as it would have been. A thematic break,
            // a "```" fence and an HTML block that is one tag depend on the whole line.
            if (!mayEscape || head.front() == '`' || (head.front() == '<' && head.back() == '>') ||
                head.find_first_not_of("*-_ \t") == std::string_view::npos) {
                return std::optional<std::string>();
            }
            const auto escaped = withBlockStartEscaped(inner);
            if (!escaped) {
                return std::optional<std::string>();
            }
            return decidedStart(*escaped, characters, false);
        }
        if ((rendering->backtick && LastOccurrences::after(last.backtick, cut)) ||
            (rendering->angle && LastOccurrences::after(last.greater, cut)) ||
            (rendering->instruction && LastOccurrences::after(last.instructionEnd, cut)) ||
            (rendering->comment && LastOccurrences::after(last.commentEnd, cut)) ||
            (rendering->cdata && LastOccurrences::after(last.cdataEnd, cut))) {
            return std::nullopt;
        }
        // A link or image opener that the start leaves open, or a destination it leaves unread, may
        // be closed by the rest: then the line is read as the parser reads it, which finds a link
        // that the cut splits.
        const bool linkMayClose = (rendering->bracket && closesEarlierBracket(inner.substr(cut))) ||
                                  (rendering->destination && LastOccurrences::after(last.closeParen, cut));
        const std::string_view text = rendering->text;
        const std::string_view trimmed = text::trimBlanks(text);
        const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
        const std::string_view window = text::prefix(trimmed, characters + spareCharacters);
        if (text::characterCount(window) < characters + spareCharacters ||
            text::characterCount(text::trimBlanks(window)) <= characters ||
            ((linkMayClose || (rendering->firstDelimiter != std::string::npos &&
                               rendering->firstDelimiter < start + window.size())) &&
             delimiterReachesBefore(inner, cut) != std::optional<bool>(false))) {
            return std::nullopt;
        }
        return std::optional<std::string>(std::string(text));
    };
    std::vector<std::size_t> cuts;
    for (std::size_t size = first; size <= lastStartSize && size < inner.size(); size *= 4) {
        std::size_t cut = size;
        while (cut < inner.size() && !mayCutBefore(inner, cut)) {
            ++cut;
        }
        if (cut == inner.size()) {
            return std::nullopt;
        }
        if (auto start = startBefore(cut)) {
            return std::move(*start);
        }
        cuts.push_back(cut);
    }
    // A cut inside a code span, link, raw HTML or emphasis is turned down whatever the size, as it
    // is at every size where a line repeats a unit whose length divides them: the first place past
    // those gets one more try, once reading the whole line costs less than rendering it.
    if (const auto spans = cuts.empty() ? std::nullopt : spansOf(inner)) {
        for (const std::size_t cut : cuts) {
            if (const auto outside = cutOutsideSpans(inner, cut, *spans); outside && *outside != cut) {
                if (auto start = startBefore(*outside)) {
                    return std::move(*start);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Whether the text holds a blank line between two others, where the parser ends a paragraph: then
// it never reads as exactly one paragraph, with or without its first character escaped, and comes
// back as written. Blocks that hold blank lines are no paragraph either, and the only block that
// leaves nothing behind, a run of reference definitions, needs "]:".
bool holdsInnerBlankLine(std::string_view text) {
    if (!holdsLineEnd(text) || text.find("]:") != std::string_view::npos) {
        return false;
    }
    for (std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos;
         end = text.find_first_of("\r\n", end)) {
        std::size_t at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
        }
        if (at < text.size() && (text[at] == '\r' || text[at] == '\n')) {
            return text.find_first_not_of(" \t\r\n", at) != std::string_view::npos;
        }
        end = at;
    }
    return false;
}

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
        if (holdsInnerBlankLine(inner)) {
            return std::string(line);
        }
        if (auto start = decidedStart(inner, characters, true)) {
            start->insert(0, line.substr(0, begin));
            return std::move(*start);
        }
    }
    return plainText(line);
}

namespace {

std::string renderedPlainText(std::string_view line, bool shortcuts) {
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
    std::optional<std::string> plain = shortcuts ? delimiterRunsText(inner) : std::nullopt;
    // A line that its first characters make another block never parses as a paragraph: it is escaped
    // at once rather than parsed whole first, which would cost as much as the parse that follows.
    const bool otherBlock = shortcuts && opensOtherBlock(inner);
    if (!plain && !otherBlock) {
        plain = paragraphText(inner);
    }
    if (!plain) {
        if (const auto escaped = withBlockStartEscaped(inner)) {
            if (otherBlock) {
                plain = delimiterRunsText(*escaped);
            }
            if (!plain) {
                plain = paragraphText(*escaped);
            }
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

}  // namespace

std::string plainText(std::string_view line) {
    return renderedPlainText(line, true);
}

namespace detail {

std::string parsedPlainText(std::string_view line) {
    return renderedPlainText(line, false);
}

}  // namespace detail

}  // namespace tirvel::markdown
