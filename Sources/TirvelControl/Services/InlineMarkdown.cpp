#include "TirvelControl/Services/InlineMarkdown.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <optional>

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

// The plain characters of the text when it parses as exactly one paragraph; absent otherwise.
std::optional<std::string> paragraphText(std::string_view text) {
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
    std::string result;
    result.reserve(text.size());
    for (cmark_event_type event = cmark_iter_next(iterator.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator.get())) {
        if (event != CMARK_EVENT_ENTER) {
            continue;
        }
        cmark_node* node = cmark_iter_get_node(iterator.get());
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                if (const char* literal = cmark_node_get_literal(node)) {
                    result.append(literal);
                }
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                result.push_back('\n');
                break;
            default:
                break;
        }
    }
    return result;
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

}  // namespace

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
