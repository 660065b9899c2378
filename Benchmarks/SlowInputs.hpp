#pragma once

// Texts of a chosen size built from the constructs that Markdown parsers and text scanners are known
// to be slow on, and ordinary texts beside them for reference. Each generator repeats a short unit
// (or, for the growing ones, a unit that lengthens as it goes) until the text reaches its size, so
// that a linear reader takes the same time per byte at every size.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::slow {

struct Generator {
    std::string_view name;
    std::function<std::string(std::size_t)> make;
};

// `unit` repeated until the text holds at least `size` bytes.
inline std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) {
        text.append(unit);
    }
    return text;
}

// Units that grow: the text is `unit(0) unit(1) ...` until it holds at least `size` bytes.
inline std::string growing(const std::function<std::string(std::size_t)>& unit, std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    for (std::size_t index = 0; text.size() < size; ++index) {
        text.append(unit(index));
    }
    return text;
}

// The Markdown generators: each text is read as one agent message or plan title.
inline const std::vector<Generator>& markdownGenerators() {
    static const std::vector<Generator> generators = {
        // The reference: running prose without any markup.
        {"plain prose",
         [](std::size_t size) { return repeated("The quick brown fox jumps over the lazy dog. ", size); }},
        // Prose with every inline construct once in each sentence.
        {"marked-up prose",
         [](std::size_t size) {
             return repeated(
                 "This is **bold** and *italic* text with a [link](https://example.com/a) and `code` "
                 "and ~~struck~~ words. ",
                 size);
         }},
        // Source code listed line by line, its comparisons read as raw HTML tags that never close.
        {"source lines with <",
         [](std::size_t size) {
             return repeated("    if (count <limit && index <size) { total += x; }\n", size);
         }},
        {"open tags never closed", [](std::size_t size) { return repeated("<a href=x ", size); }},
        {"closing tags never closed", [](std::size_t size) { return repeated("</a ", size); }},
        {"processing instructions never closed", [](std::size_t size) { return repeated("<?x ", size); }},
        {"declarations never closed", [](std::size_t size) { return repeated("<!X ", size); }},
        {"CDATA never closed", [](std::size_t size) { return repeated("<![CDATA[ ", size); }},
        {"comments never closed", [](std::size_t size) { return repeated("<!-- ", size); }},
        {"autolinks never closed", [](std::size_t size) { return repeated("<http://a.b/", size); }},
        {"emphasis openers", [](std::size_t size) { return repeated("*a _a **a __a ", size); }},
        {"emphasis closers", [](std::size_t size) { return repeated("a* a_ a** a__ ", size); }},
        {"mismatched emphasis", [](std::size_t size) { return repeated("*a_ _a* **a__ ", size); }},
        // Emphasis that never pairs beside each construct that holds or hides delimiters.
        {"mismatched emphasis with code spans",
         [](std::size_t size) { return repeated("*a_ `b*` _a* **a__ ", size); }},
        {"mismatched emphasis with links",
         [](std::size_t size) { return repeated("*a_ [b*](c) _a* **a__ ", size); }},
        {"mismatched emphasis with raw HTML",
         [](std::size_t size) { return repeated("*a_ <b x='_'> _a* **a__ ", size); }},
        // Link destinations and raw HTML whose reading in that release needs more than a search for
        // their closer: parentheses, escapes, titles, "<", and "?" or "]" before the end.
        {"mismatched emphasis with nested destinations",
         [](std::size_t size) { return repeated("*a_ [b*](c(d(e_))f) _a* **a__ ", size); }},
        {"mismatched emphasis with escaped destinations",
         [](std::size_t size) { return repeated("*a_ [b*](c\\)d\\(e\\*) _a* **a__ ", size); }},
        {"mismatched emphasis with link titles",
         [](std::size_t size) {
             return repeated("*a_ [b*](c \"t*\") _a* [d_](e 'u\\'_') **a__ [f](g (h\\)*)) ", size);
         }},
        {"mismatched emphasis with < destinations",
         [](std::size_t size) { return repeated("*a_ [b*](<c d*>) _a* **a__ ", size); }},
        {"mismatched emphasis with unclosed destinations",
         [](std::size_t size) { return repeated("*a_ [b*](c(d _a* [e](<f **a__ ", size); }},
        {"mismatched emphasis with ? in processing instructions",
         [](std::size_t size) { return repeated("*a_ <?b ?* ?\?> ?> _a* **a__ ", size); }},
        {"mismatched emphasis with ] in CDATA",
         [](std::size_t size) { return repeated("*a_ <![CDATA[b]*]]]>]]> _a* **a__ ", size); }},
        {"mismatched emphasis with entities",
         [](std::size_t size) { return repeated("*a_ &amp; _a* **a__ ", size); }},
        // A line that begins with "[" but not with a reference definition.
        {"mismatched emphasis after [a]",
         [](std::size_t size) { return "[a] " + repeated("*a_ _a* **a__ ", size); }},
        // A plan title whose carriage returns the parser reads as line ends, after a long first line.
        {"mismatched emphasis on lines after carriage returns",
         [](std::size_t size) {
             return repeated("The quick brown fox jumps over the lazy dog. ", 600) +
                    repeated("\rthen *a_ _a* **a__ ", size);
         }},
        {"mismatched emphasis after a short line and a carriage return",
         [](std::size_t size) { return "The plan\r" + repeated("then *a_ _a* **a__ ", size); }},
        // Two paragraphs, which a plan title shows as written.
        {"mismatched emphasis after a blank line of carriage returns",
         [](std::size_t size) { return "The plan\r\r" + repeated("*a_ _a* **a__ ", size); }},
        {"nested emphasis",
         [](std::size_t size) {
             std::string half = repeated("*_", size / 2);
             return half + "a" + std::string(half.rbegin(), half.rend());
         }},
        // The same behind a list marker, as a plan title or a preview of a list item in a list item.
        {"nested emphasis behind a list marker",
         [](std::size_t size) {
             std::string half = repeated("*_", size / 2);
             return "- " + half + "a" + std::string(half.rbegin(), half.rend());
         }},
        {"emphasis with a closer at the end", [](std::size_t size) { return repeated("a*b ", size) + "*"; }},
        {"strikethrough openers", [](std::size_t size) { return repeated("~~a ~a ", size); }},
        {"link openers", [](std::size_t size) { return repeated("[a ", size); }},
        {"link closers", [](std::size_t size) { return repeated("a] ", size); }},
        {"image openers", [](std::size_t size) { return repeated("![a ", size); }},
        {"nested brackets",
         [](std::size_t size) { return std::string(size / 2, '[') + std::string(size / 2, ']'); }},
        {"nested brackets with a link",
         [](std::size_t size) { return std::string(size / 2, '[') + "a](b)" + std::string(size / 2, ']'); }},
        {"[ (]( repeated", [](std::size_t size) { return repeated("[ (](", size); }},
        {"![[]() repeated", [](std::size_t size) { return repeated("![[]()", size); }},
        {"unclosed links", [](std::size_t size) { return repeated("[a](b ", size); }},
        {"unclosed links with <", [](std::size_t size) { return repeated("[a](<b ", size); }},
        {"unclosed link titles", [](std::size_t size) { return repeated("[a](b \"c ", size); }},
        {"links to references", [](std::size_t size) { return repeated("[a][b] ", size); }},
        // Carriage returns stay inside a plan title's line. md4c 0.4.8 walks every later line for each
        // "](" and builds a reference's whole destination for each use of it.
        {"]([ on lines after carriage returns", [](std::size_t size) { return repeated("]([\r", size); }},
        {"a long reference definition, then its references",
         [](std::size_t size) {
             return "[x]: " + std::string(size / 2, 'x') + "\r" + repeated("[x] ", size / 2);
         }},
        {"references, then their long definition",
         [](std::size_t size) {
             return repeated("[x] ", size / 2) + "\r\r[x]: " + std::string(size / 2, 'x');
         }},
        {"backtick runs of growing length",
         [](std::size_t size) {
             return growing([](std::size_t index) { return std::string(index + 1, '`') + "a"; }, size);
         }},
        {"backtick runs never closed", [](std::size_t size) { return repeated("``a `a ", size); }},
        {"entities", [](std::size_t size) { return repeated("&amp; &#35; &#x23; &nosuch ", size); }},
        {"backslashes", [](std::size_t size) { return repeated("\\* \\\\ \\a ", size); }},
        {"deep block quotes",
         [](std::size_t size) {
             return growing([](std::size_t index) { return std::string(index % 200 + 1, '>') + " a\n"; },
                            size);
         }},
        {"deep lists",
         [](std::size_t size) {
             return growing(
                 [](std::size_t index) {
                     std::string line;
                     for (std::size_t depth = 0; depth <= index % 100; ++depth) {
                         line += "- ";
                     }
                     return line + "a\n";
                 },
                 size);
         }},
        {"reference definitions",
         [](std::size_t size) {
             return growing([](std::size_t index) { return "[r" + std::to_string(index) + "]: /u\n"; }, size);
         }},
        {"headings and fences", [](std::size_t size) { return repeated("# a\n```\nb\n~~~\n", size); }},
        {"long words", [](std::size_t size) { return std::string(size, 'a'); }},
        {"non-ASCII prose",
         [](std::size_t size) { return repeated("Grüße, naïve café — 日本語のテキスト *é* ", size); }},
    };
    return generators;
}

}  // namespace tirvel::slow
