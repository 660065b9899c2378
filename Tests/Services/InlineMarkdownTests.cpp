// The rendering of a long line's beginning must show what the whole line shows: compared with the
// rendering of the whole line over texts aimed at each way the rest of a line can change its start.

#include "SlowInputs.hpp"
#include "TirvelControl/Services/InlineMarkdown.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tirvel;

// What a preview (the first line, trimmed, at most 120 characters) and a plan title (trimmed, at most
// 400) take from a rendering.
std::string preview(const std::string& rendering) {
    return text::limited(text::trimBlanks(text::firstLine(rendering)), 120, 119);
}
std::string title(const std::string& rendering) {
    return text::limited(text::trimBlanks(rendering), 400, 400);
}

// How many lines were rendered by their beginning alone: the comparisons below mean something only
// when the rule applies to a good share of them.
int beginningsAlone = 0;

void expectSameStart(const std::string& line, const std::string& label) {
    const std::string whole = markdown::detail::parsedPlainText(line);

    EXPECT_EQ(markdown::plainText(line), whole) << label << ": " << line.substr(0, 300);
    if (markdown::plainTextStart(line, 120).size() != whole.size()) {
        ++beginningsAlone;
    }
    EXPECT_EQ(preview(markdown::plainTextStart(line, 120)), preview(whole))
        << label << ": " << line.substr(0, 300);
    EXPECT_EQ(title(markdown::plainTextStart(line, 400)), title(whole))
        << label << ": " << line.substr(0, 300);
}

// Pieces that open, close or cut a construct, or that sit at the edge of what the rule looks at.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all = {
        "*",      "**",     "***",       "_",   "__",  "~",   "~~",  "`",    "``",        "[",
        "]",      "](",     "](x)",      "(",   ")",   "![",  "<",   ">",    "<?",        "?>",
        "<!--",   "-->",    "<![CDATA[", "]]>", "<!X", "<a ", "<a>", "</a>", "<http://x", "&amp;",
        "&#10;",  "&nbsp;", "&#42;",     "\\",  "\\*", "\\`", "!",   "\"",   "'",         "e\u0301",
        "\u00A0", "\u3000", "#",         "- ",  "1. ", "> ",  "x",   "word", " ",         "  ",
        "\t",     "a*",     "*a",        "a_",  "_a",  "a~~", "~~a", "`a`"};
    return all;
}

std::string prose(std::mt19937& random, std::size_t size, unsigned oddsOfPiece) {
    static const std::vector<std::string> words = {"the",     "quick",  "brown", "fox", "jumps",
                                                   "over",    "lazy",   "dog",   "and", "runs",
                                                   "Ünïcödé", "日本語", "a",     "to"};
    std::string text;
    while (text.size() < size) {
        if (random() % 100 < oddsOfPiece) {
            text += pieces()[random() % pieces().size()];
        } else {
            text += words[random() % words.size()];
        }
        if (random() % 4 != 0) {
            text += ' ';
        }
    }
    return text;
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShows) {
    std::mt19937 random(14);
    beginningsAlone = 0;
    for (unsigned round = 0; round < 1000; ++round) {
        // A start that is mostly prose with now and then a piece, then a rest dense with pieces: the
        // rule applies to many of them, and the rest holds closers for what the start leaves open.
        const std::string start =
            pieces()[random() % pieces().size()] + prose(random, 1500 + random() % 5000, round % 3);
        const std::string rest = prose(random, random() % 6000, 30 + round % 50);
        expectSameStart(start + " " + rest, "round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 150);
}

// Lines about as long as a preview's first start (512 bytes), where the cut lands in prose dense with
// pieces and the rest may close what the start leaves open; a title's rule is asked only past 2 KB.
TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsAroundAPreviewsFirstStart) {
    std::mt19937 random(512);
    beginningsAlone = 0;
    for (unsigned round = 0; round < 1500; ++round) {
        const std::string start =
            pieces()[random() % pieces().size()] + prose(random, 200 + random() % 500, round % 4);
        const std::string rest = prose(random, random() % 2500, round % 2 == 0 ? round % 6 : 30 + round % 50);
        expectSameStart(start + " " + rest, "round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 200);
}

// Rests of brackets and parentheses alone, where the brackets after the cut are counted instead of
// read: a start that leaves "[" or "![" open, and a rest that may or may not reach it.
TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForBrackets) {
    const std::vector<std::string> brackets = {"[", "]", "![", "](", "]()",  "()",    "(",
                                               ")", "!", "a",  " ",  "[]()", "![[]()"};
    std::mt19937 random(41);
    beginningsAlone = 0;
    const std::string filler = slow::repeated("plain words here ", 10);
    for (int round = 0; round < 600; ++round) {
        std::string start = filler;
        for (int piece = 0; piece < 3; ++piece) {
            start += brackets[random() % brackets.size()];
        }
        // The cut falls in the words after the brackets, for a preview and for a title.
        start += slow::repeated("more plain words ", 2200);
        std::string rest;
        for (std::size_t piece = 0, count = 1 + random() % 400; piece < count; ++piece) {
            rest += brackets[random() % (round % 2 == 0 ? brackets.size() : 4)];
        }
        expectSameStart(start + " " + rest, "bracket round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 100);
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForSlowInputs) {
    const std::string filler = "The quick brown fox jumps over the lazy dog. ";
    for (const auto& generator : slow::markdownGenerators()) {
        const std::string text = generator.make(12000);
        // Alone, after a little prose, and as the rest after a long plain start.
        expectSameStart(text, std::string(generator.name));
        expectSameStart("Some words " + text, std::string(generator.name));
        expectSameStart(slow::repeated(filler, 2100) + text, std::string(generator.name));
        expectSameStart("**Summary**: " + slow::repeated(filler, 60) + text, std::string(generator.name));
    }
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForCorpusInputs) {
    const std::string filler = "The quick brown fox jumps over the lazy dog. ";
    for (const auto& entry :
         std::filesystem::directory_iterator(TIRVEL_SOURCE_DIR "/Fuzz/corpus/MessagePreviewFuzz")) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        expectSameStart(input, name);
        expectSameStart(slow::repeated(input + " ", 3000), name);
        expectSameStart(input + " " + slow::repeated(filler, 100), name);
        expectSameStart(slow::repeated(filler, 60) + input + " " + slow::repeated(filler, 60), name);
    }
}

// Text made of "*", "_" and "~" runs among letters, blanks, punctuation and escapes, where the start
// is decided by running the delimiter procedure over the whole line: runs of every length that
// matters (the rule of 3, "~" at 1, 2 and past 100), runs that both open and close, and "~" beside
// the other runs.
std::string delimiterText(std::mt19937& random, std::size_t size, bool unicode,
                          std::string_view delimiters = "*_~") {
    static const std::vector<std::string> fillers = {"a",   "b",   "word", " ",   "  ", ".",   ",",
                                                     "!",   "(",   ")",    "-",   "\"", "'",   "\t",
                                                     "x y", "\\*", "\\_",  "\\~", "\\", "\\\\"};
    static const std::vector<std::string> unicodeFillers = {"e\u0301", "\u00A0", "\u3000", "\u2014"};
    std::string text;
    while (text.size() < size) {
        if (random() % 2 == 0) {
            const char delimiter = delimiters[random() % delimiters.size()];
            std::size_t length = 1 + random() % 4;
            if (random() % 10 == 0) {
                length = 1 + random() % 8;
            } else if (delimiter == '~' && random() % 200 == 0) {
                length = 98 + random() % 6;
            }
            text.append(length, delimiter);
        } else if (unicode && random() % 4 == 0) {
            text += unicodeFillers[random() % unicodeFillers.size()];
        } else {
            text += fillers[random() % fillers.size()];
        }
    }
    return text;
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForDelimiterRuns) {
    std::mt19937 random(1418);
    const std::string filler = slow::repeated("plain words here ", 130);
    const std::string mismatched = slow::repeated("*a_ _a* **a__ ", 200);
    beginningsAlone = 0;
    for (int round = 0; round < 3000; ++round) {
        // The shown characters full of runs, then text that leaves them alone or more of the same, then
        // a rest of runs that may reach back to them, densely or now and then.
        // Characters whose class needs their Unicode category, now and then.
        const bool unicode = round % 4 == 3;
        // The kinds of runs in the shown characters and in the rest: where they differ, fewer of the
        // rest's closers reach back, and those that might are stopped or let through by the rules.
        static const std::string_view kinds[] = {"*_~", "*_~", "*", "_", "~", "*_", "*~", "_~"};
        const std::string_view shownKinds = kinds[random() % std::size(kinds)];
        const std::string_view restKinds = kinds[random() % std::size(kinds)];
        std::string start = delimiterText(random, 20 + random() % 400, unicode, shownKinds);
        switch (round % 3) {
            case 0:
                start += " " + filler;
                break;
            case 1:
                start += " " + mismatched;
                break;
            default:
                while (start.size() < 2500) {
                    start += filler.substr(0, random() % 80) + delimiterText(random, 1, unicode, shownKinds);
                }
                break;
        }
        // Openers at the head of the rest stop many of its closers before they reach the start.
        static const std::vector<std::string> openers = {" *a",   " **a", " ***a", " _a", " __a",
                                                         " ___a", " ~a",  " ~~a",  " (*", " (_"};
        std::string rest;
        for (std::size_t piece = 0, count = random() % 3 == 0 ? 0 : 40 + random() % 200; piece < count;
             ++piece) {
            rest += openers[random() % openers.size()];
        }
        if (round % 2 == 0) {
            rest += delimiterText(random, random() % (round % 8 == 0 ? 3000 : 300), unicode, restKinds);
        } else {
            for (std::size_t piece = 0, count = random() % 6; piece < count; ++piece) {
                rest += filler.substr(0, random() % 300) +
                        delimiterText(random, 1 + random() % 6, unicode, restKinds);
            }
        }
        expectSameStart(start + " " + rest, "delimiter round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 150);
}

// Delimiter runs among code spans, links, images, raw HTML, autolinks and entities, whole or cut
// short, where the delimiter procedure is run over what the other constructs leave: each piece is
// one that holds delimiters, ends where a reader of it could go wrong, or stays literal. `whole`
// takes only pieces that close what they open, as a start must for the rule to apply; `doubtful`
// lets in pieces whose end takes more than a search for their closer to find (a title, "<" or
// parentheses in a destination, "?" or "]" before the end of raw HTML).
std::string mixedText(std::mt19937& random, std::size_t size, std::string_view constructs, bool whole,
                      bool doubtful, std::string_view delimiters) {
    struct Pieces {
        std::vector<std::string> closed, open, unsure;
    };
    static const Pieces code = {{"`a*`", "``b_`", "``c``", "`*_`"}, {"`", "``", "`*", "_`", "\\`"}, {}};
    static const Pieces links = {
        {"[a](b)", "[*a](b)", "[a_](b*)", "![a](b)", "![_a](b)", "[a]()", "[a]( b )", "[[a](b)](c)"},
        {"](", "[", "]", "![", "[a](", "[a](b c)", "[a][b]", "[a] (b)", "[a](b", "[a](  "},
        {"[a](b \"t*\")", "[a](<b>)", "[a](b(c))", "[a](\\*)", "[a](\u00e9)"}};
    static const Pieces html = {
        {"<b>", "</b>", "<a x='*'>", "<a x=\"_\" y=z>", "<!-- * -->", "<!---->", "<?x * ?>", "<![CDATA[*]]>",
         "<!X *>", "<http://a*b>", "<a_b@c.d>", "<*a@b.c>", "<a x=*_>", "<a/>", "<a x = '_' />", "<a:b>"},
        {"<!-- a --->", "<!x *>", "<", ">", "<a", "'", "\"", "<a x='", "<1>", "</a *>", "<ab:c*>", "<!--",
         "<?", "<![CDATA[", "<a-b@c->"},
        {"<?x ? *?>", "<![CDATA[]*]]>"}};
    static const Pieces entities = {{"&amp;", "&#42;", "&#x5F;", "&nosuch;", "&", "&*;"}, {}, {}};
    static const std::vector<std::string> fillers = {"a", "b", "word", " ",   "  ",  ".",   ",",
                                                     "(", ")", "\\*",  "\\_", "\\[", "\\<", "x y"};
    std::string text;
    while (text.size() < size) {
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        switch (random() % 5) {
            case 0:
            case 1:
                text.append(1 + random() % 3, delimiters[random() % delimiters.size()]);
                break;
            case 2: {
                const char kind = constructs[random() % constructs.size()];
                const Pieces& pieces = kind == 'c'   ? code
                                       : kind == 'l' ? links
                                       : kind == 'h' ? html
                                                     : entities;
                const unsigned choice = random() % 8;
                if (doubtful && choice == 0 && !pieces.unsure.empty()) {
                    text += pick(pieces.unsure);
                } else if (!whole && choice < 4 && !pieces.open.empty()) {
                    text += pick(pieces.open);
                } else {
                    text += pick(pieces.closed);
                }
                break;
            }
            default:
                text += pick(fillers);
                break;
        }
    }
    return text;
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForDelimitersAmongConstructs) {
    std::mt19937 random(2912);
    const std::string filler = slow::repeated("plain words here ", 130);
    // c: code spans, l: links and images, h: raw HTML and autolinks, e: entities.
    static const std::string_view constructs[] = {"c", "l", "h", "e", "clhe", "ce", "lh"};
    beginningsAlone = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::string_view kinds = constructs[random() % std::size(constructs)];
        static const std::string_view delimiters[] = {"*_~", "*_~", "*", "_", "~", "*_", "*~", "_~"};
        const std::string_view shown = delimiters[random() % std::size(delimiters)];
        const std::string_view later = delimiters[random() % std::size(delimiters)];
        // Now and then a start that leaves something open, which the rest may close.
        const bool whole = round % 5 != 4;
        std::string start = mixedText(random, 20 + random() % 300, kinds, whole, false, shown);
        if (round % 2 == 0) {
            start += " " + filler;
        } else {
            while (start.size() < 2500) {
                start += filler.substr(0, random() % 60) + mixedText(random, 1, kinds, whole, false, shown);
            }
        }
        const bool doubtful = round % 10 == 0;
        // Openers at the head of the rest stop many of its closers before they reach the start.
        static const std::vector<std::string> openers = {" *a",  " **a", " ***a", " _a",
                                                         " __a", " ~a",  " ~~a"};
        std::string rest;
        for (std::size_t piece = 0, count = random() % 3 == 0 ? 0 : 40 + random() % 200; piece < count;
             ++piece) {
            rest += openers[random() % openers.size()];
        }
        if (round % 3 == 0) {
            rest += mixedText(random, random() % 3000, kinds, false, doubtful, later);
        } else {
            for (std::size_t piece = 0, count = random() % 8; piece < count; ++piece) {
                rest += filler.substr(0, random() % 300) +
                        mixedText(random, 1 + random() % 12, kinds, false, doubtful, later);
            }
        }
        // Carriage returns, which a plan title keeps and the parser reads as line ends: mostly before
        // a word, which continues the paragraph, now and then before anything.
        std::string line = start + " " + rest;
        if (round % 4 == 3) {
            for (std::size_t at = random() % 200; at < line.size(); at += 1 + random() % 400) {
                line.insert(at, random() % 4 == 0 ? "\r" : random() % 2 == 0 ? "\rword " : "\r  a");
            }
        }
        expectSameStart(line, "construct round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 40);
}

// An inline link, processing instruction or CDATA section whose end takes more than a search for
// its closer to find, now and then cut short or spoilt: destinations with parentheses nested to
// every depth around the parser's limit, balanced or not, escapes, "<" destinations with blanks,
// line ends and escapes, titles of each quote kind holding escaped and bare quotes and backslashes,
// and runs of "?" or "]" of every length before a ">". Delimiter runs inside them are hidden when the
// construct forms and read when it does not. Spoilt forms (an unbalanced destination, a missing
// closer) come one time in `spoil` where they would. Line ends only with `lineEnds`: most of them
// begin a line that the rule leaves to the parser whole.
std::string awkwardConstruct(std::mt19937& random, unsigned spoil, bool lineEnds) {
    const auto spoilt = [&](unsigned odds) { return random() % (odds * spoil) == 0; };
    const auto pick = [&](const std::vector<std::string>& from) {
        while (true) {
            const std::string& piece = from[random() % from.size()];
            if (lineEnds || piece.find('\r') == std::string::npos) {
                return piece;
            }
        }
    };
    static const std::vector<std::string> spaces = {"",   "",     " ",     "  ", "\t",
                                                    "\r", "\r\n", " \r  ", "\v", "\f"};
    static const std::vector<std::string> inner = {"a",  "b",    "*",   "_",   "**",     "~~", " ",
                                                   "\\", "\\\\", "\\*", "\\a", "\"",     "'",  "(",
                                                   ")",  "<",    ">",   "\r",  "e\u0301"};
    const auto some = [&](const std::vector<std::string>& from, std::size_t most) {
        std::string text;
        for (std::size_t count = random() % (most + 1); count > 0; --count) {
            text += pick(from);
        }
        return text;
    };
    switch (random() % 3) {
        case 0: {
            static const std::vector<std::string> plain = {"a",   "b",    "*",   "_",   "~",    "\\(",
                                                           "\\)", "\\\\", "\\*", "\\a", "\\",   "\"",
                                                           "'",   "<",    ">",   "!",   "\x01", "\u00e9"};
            static const std::vector<std::string> angled = {"a",    "*",      "_", " ", "\\>",     "\\<",
                                                            "\\\\", "\\",     "(", ")", "\\\r\na", "\\\ra",
                                                            "\ra",  "\r\n a", "<", "\""};
            std::string destination;
            if (random() % 4 == 0) {
                destination = "<" + some(angled, 6) + (spoilt(5) ? "" : ">");
            } else {
                // Parentheses nested to a depth near the parser's limit of 32 now and then.
                const std::size_t depth = random() % 6 == 0 ? 30 + random() % 5 : random() % 4;
                destination = some(plain, 4);
                for (std::size_t level = 0; level < depth; ++level) {
                    destination += "(" + some(plain, 2);
                }
                // Closed to the same depth mostly, to one more or one less now and then.
                std::size_t closed = depth;
                if (spoilt(4)) {
                    closed = random() % 2 == 0 ? depth + 1 : (depth > 0 ? depth - 1 : 0);
                }
                for (std::size_t level = 0; level < closed; ++level) {
                    destination += some(plain, 1) + ")";
                }
                destination += some(plain, 2);
            }
            std::string title;
            if (random() % 2 == 0) {
                static const std::string openings[] = {"\"", "'", "("};
                const std::string opening = openings[random() % 3];
                title = pick(spaces) + opening + some(inner, 6);
                if (!spoilt(5)) {
                    title += opening == "(" ? ")" : opening;
                }
            }
            return "[" + some({"a", "*", "_", " "}, 3) + "](" + pick(spaces) + destination + title +
                   pick(spaces) + (spoilt(6) ? "" : ")");
        }
        case 1: {
            static const std::vector<std::string> instruction = {"a",   " ", "*",  "_",    "?",  "??",
                                                                 "???", ">", "?>", "?\?>", "\r", "<"};
            return "<?" + some(instruction, 6) + (spoilt(4) ? "" : random() % 2 == 0 ? "?>" : "?\?>");
        }
        default: {
            static const std::vector<std::string> cdata = {"a", " ",  "*",   "_",    "]",      "]]", "]]]",
                                                           ">", "]>", "]]>", "]]]>", "]]]]]>", "\r", "["};
            return "<![CDATA[" + some(cdata, 6) + (spoilt(4) ? "" : random() % 2 == 0 ? "]]>" : "]]]>");
        }
    }
}

TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForDestinationsTitlesAndRawHTML) {
    std::mt19937 random(3302);
    const std::string filler = slow::repeated("plain words here ", 40);
    static const std::vector<std::string> openers = {"*a ", "_a ", "**a ", "__a ", "~~a ", "~a ", "*a_ "};
    static const std::vector<std::string> closers = {" a*", " a_", " a**", " a__", " a~~", "*", "_"};
    beginningsAlone = 0;
    for (int round = 0; round < 2500; ++round) {
        const bool lineEnds = round % 4 == 1;
        // Emphasis openers among the characters shown, so that the line is read, beside constructs.
        std::string line = openers[random() % openers.size()];
        for (std::size_t piece = 0, count = random() % 4; piece < count; ++piece) {
            line += awkwardConstruct(random, 4, lineEnds) + " " + openers[random() % openers.size()];
        }
        // Then prose and constructs up to somewhere around the first cut of a preview (512 bytes) or of
        // a title (2048), so that constructs lie before, across and after it.
        const std::size_t middle = round % 2 == 0 ? 300 + random() % 500 : 1800 + random() % 600;
        const std::size_t density = 5 + random() % 40;
        while (line.size() < middle) {
            if (random() % 100 < density) {
                line += awkwardConstruct(random, round % 5 == 0 ? 1 : 8, lineEnds) + " ";
            } else {
                line += filler.substr(0, 1 + random() % 60);
            }
        }
        // A rest whose closers the constructs hide, or do not: in most rounds only those inside
        // constructs, which reach the start exactly when the construct does not form.
        const bool bare = round % 4 == 0;
        for (std::size_t piece = 0, count = random() % 30; piece < count; ++piece) {
            line += bare && random() % 3 == 0 ? closers[random() % closers.size()]
                                              : " " + awkwardConstruct(random, 1, lineEnds);
            if (random() % 4 == 0) {
                line += filler.substr(0, random() % 200);
            }
        }
        if (round % 3 == 0) {
            line += " " + filler + closers[random() % closers.size()];
        }
        expectSameStart(line, "awkward round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 300);
}

// Lines that begin with "[", which may or may not begin a reference definition, and plan titles
// with carriage returns, whose later lines may or may not continue the first line's paragraph.
TEST(InlineMarkdownStart, ShowsWhatTheWholeLineShowsForBracketStartsAndLineEnds) {
    std::mt19937 random(3107);
    const std::string filler = slow::repeated("plain words here ", 40);
    const std::string label(990, 'x');
    const std::vector<std::string> brackets = {"[a] ",
                                               "[a]: /u ",
                                               "[a]:",
                                               "[a\\]: b ",
                                               "[a[b]: c ",
                                               "[" + label + "]: u ",
                                               "[" + label + "xxxxxxxxxxxxxxxxxxxxxxxxx]: u ",
                                               "[a](b) ",
                                               "[*a*] ",
                                               "[a]\r: b ",
                                               "[a] :",
                                               "[\\[a]: b ",
                                               "[a]\r\r",
                                               "[" + filler + "]: u ",
                                               "[a]:\r/u\r"};
    const std::vector<std::string> lineStarts = {
        "word",     "  word", "ü",         "# h",    "=== ",     "--- ", "- a", "* a",   "+ a",
        "1. a",     "2) a",   "12 apples", "12.5 a", "> q",      "```",  "~~~", "<div>", "<a>",
        "",         " ",      "\r",        " \t\r",  "\r[a]: b", "*",    "_",   "\\*",   "[a]: b",
        "    code", "(a)",    "\"a\"",     "&amp;",  "\t\tword", "|a|"};
    beginningsAlone = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string_view kinds = round % 2 == 0 ? "clhe" : "e";
        // Runs in the first line that the rest's runs cannot reach, in most rounds.
        const std::string_view shown = round % 3 == 2 ? "*_~" : "~";
        const std::string_view later = round % 3 == 2 ? "*_~" : "*_";
        std::string line;
        if (round % 3 == 0) {
            line = brackets[random() % brackets.size()];
        }
        // A first line long enough that the characters shown lie within it, now and then shorter.
        const std::size_t first = round % 5 == 0 ? random() % 400 : 500 + random() % 3000;
        while (line.size() < first) {
            line += filler.substr(0, random() % 100) +
                    mixedText(random, 1 + random() % 4, kinds, true, false, shown);
        }
        for (std::size_t piece = 0, count = random() % 10; piece < count; ++piece) {
            line += random() % 2 == 0 ? "\r" : "\r\n";
            line += lineStarts[random() % (round % 4 == 0 ? lineStarts.size() : 3)];
            line += filler.substr(0, random() % 600) +
                    mixedText(random, random() % 20, kinds, false, false, later);
        }
        line += " " + mixedText(random, random() % 3000, kinds, false, false, later);
        expectSameStart(line, "line end round " + std::to_string(round));
    }
    EXPECT_GT(beginningsAlone, 50);
}

// The cases that the rule must turn down, each with a rest that changes the start.
// Lines of delimiter runs among text and escapes alone, which are rendered without the parser when
// the delimiter procedure reads them: runs of every length and mix, nested and mirrored as the slow
// input is, beside letters, blanks, punctuation and characters of several bytes, with now and then a
// block marker in front or a character that leaves the line to the parser.
// Lines of `plain` ASCII alone leave fewer of them to the parser.
std::string runsLine(std::mt19937& random, std::size_t size, bool plain) {
    static const std::vector<std::string> fillers = {
        "a",    "b",   "word", " ",   "  ",  "\t",  ".",      ",",      "!",     "(",   ")",
        "-",    "\"",  "'",    "#",   "$",   "%",   "+",      "/",      ":",     ";",   "=",
        "?",    "@",   "^",    "{",   "|",   "}",   "1",      "\\*",    "\\_",   "\\~", "\\",
        "\\\\", "\\[", "\\<",  "\\&", "\\`", "\\a", "\u00e9", "\u00A0", "\u2014"};
    const std::size_t asciiFillers = fillers.size() - 3;
    static const std::vector<std::string> rare = {"[", "]", "`", "<", "&amp;", "&", "\n", "\r", "e\u0301"};
    static const std::vector<std::string> fronts = {"* ",    "*",   "- ", "+ ",  "1. ", "1)",  "12a",
                                                    "# ",    "#a",  "> ", "~~~", "~~",  "***", "* * *",
                                                    "_ _ _", "___", "=",  "|",   " ",   "\\",  "\u00e9"};
    const std::string_view delimiters = random() % 3 == 0 ? "*_~" : random() % 2 == 0 ? "*_" : "*";
    const auto runs = [&](std::size_t count) {
        std::string text;
        for (std::size_t piece = 0; piece < count; ++piece) {
            if (random() % 3 == 0) {
                text += fillers[random() % (plain ? asciiFillers : fillers.size())];
                continue;
            }
            const char delimiter = delimiters[random() % delimiters.size()];
            std::size_t length = 1 + random() % 3;
            if (random() % 8 == 0) {
                length = 1 + random() % 9;
            } else if (delimiter == '~' && random() % 100 == 0) {
                length = 98 + random() % 6;
            }
            text.append(length, delimiter);
        }
        return text;
    };
    std::string line = random() % (plain ? 30 : 6) == 0 ? fronts[random() % fronts.size()] : "";
    while (line.size() < size) {
        switch (random() % 4) {
            case 0: {
                // Mirrored: the runs read back the other way round the middle.
                const std::string half = runs(1 + random() % 20);
                line += half + runs(random() % 3) + std::string(half.rbegin(), half.rend());
                break;
            }
            case 1:
                line += runs(1 + random() % 30);
                break;
            case 2:
                line += fillers[random() % (plain ? asciiFillers : fillers.size())];
                break;
            default:
                if (!plain && random() % 20 == 0) {
                    line += rare[random() % rare.size()];
                } else {
                    line += runs(1);
                }
                break;
        }
    }
    return line;
}

TEST(InlineMarkdown, RendersDelimiterRunsAsTheParserDoes) {
    std::mt19937 random(3);
    for (int round = 0; round < 20000; ++round) {
        // Mostly short lines, and now and then one about as long as a preview's or a title's first
        // start, where the start rule hands its line over whole.
        const std::size_t size = round % 50 == 0  ? 400 + random() % 2400
                                 : round % 5 == 0 ? 100 + random() % 300
                                                  : 1 + random() % 60;
        const std::string line = runsLine(random, size, round % 2 == 1);
        EXPECT_EQ(markdown::plainText(line), markdown::detail::parsedPlainText(line)) << line;
        if (round % 50 == 0) {
            expectSameStart(line, "runs round " + std::to_string(round));
        }
    }
}

TEST(InlineMarkdownStart, RestThatChangesTheStart) {
    // Longer than the first start of a preview and of a title, so that the rule is asked.
    const std::string filler = slow::repeated("plain words here ", 3400);
    const std::string cases[] = {
        "*" + filler + "*",                    // an opener among the characters shown, closed at the end
        "~~a " + filler + " a~~",              // strikethrough the same way
        "*a `b* " + filler + " `",             // a code span closed in the rest takes the closer away
        "*a [b* " + filler + "](x)",           // so does a link
        "*a <b c=\"* " + filler + "\">",       // and raw HTML
        "*a <?b* " + filler + " ?>",           // a processing instruction
        "*a <!--b* " + filler + " -->",        // a comment
        "*a <![CDATA[b* " + filler + " ]]>",   // CDATA
        "*a [b](x \"t* " + filler + "\")",     // a link title that ends in the rest
        "<a b=\"" + filler + "\">",            // one tag: an HTML block only as a whole
        "```a " + filler + " `",               // a fence only without a later backtick
        "* * * " + filler,                     // a thematic break only without other characters
        "[a]: /u \"" + filler + "\"",          // a reference definition only as a whole
        "# heading " + filler,                 // a heading: escaped as the whole line is
        "&#10;" + filler,                      // a line end in what is shown
        "a" + std::string(130, ' ') + filler,  // blanks where the count ends
        // Closers found from their last byte: overlapping runs, and a last byte that ends no closer
        // after one that does.
        "*a <!--b* " + filler + " --->",
        "*a <![CDATA[b* " + filler + " ]]]>",
        "*a <?b* " + filler + " ?> > ->",
        "*a <!--b* " + filler + " --> ->",
        // A closer that the first cut of a preview (512) or a title (2048) splits, which the start
        // alone would leave open, so that a run in it closes the opener.
        "*a " + filler.substr(0, 512 - 7) + "<?*?> " + filler,
        "*a " + filler.substr(0, 2048 - 7) + "<?*?> " + filler,
        "*a " + filler.substr(0, 2048 - 10) + "<!--*--> " + filler,
        // Titles without a closer that no backslash comes before end at their last escaped quote: in
        // the start alone, before the cut.
        "*a [*](b \"c\\\") " + filler + " \"d)",
        "*a [*](b 'c\\') " + filler + " 'd)",
    };
    for (const auto& line : cases) {
        expectSameStart(line, "case");
    }
}

}  // namespace
