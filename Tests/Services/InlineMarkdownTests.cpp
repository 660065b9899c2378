// What the rendering keeps and what it drops beyond the plain cases in TextTests.cpp: texts of several
// lines (a plan title keeps the carriage returns inside its line), what each kind of text the parser
// reports becomes, and texts that the parser is never asked about.

#include "TirvelControl/Services/InlineMarkdown.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

using namespace tirvel;

struct Case {
    std::string markdown;
    std::string plain;
};

// A plan title keeps the carriage returns inside its line: they are blanks to the parser, so that a
// later line never begins a block, and they stay as written, with the white space around them.
TEST(InlineMarkdown, LineEndsAreBlanksThatStayAsWritten) {
    const Case cases[] = {
        {"*a*\rb", "a\rb"},
        {"*a*\r\nb", "a\r\nb"},
        {"*a*  \rb", "a  \rb"},
        {"*a*\\\rb", "a\\\rb"},
        {"*a*\r    b", "a\r    b"},
        {"`a\rb`", "a\rb"},
        {"*a\rb*", "a\rb"},
        {"[a\rb](c\r\"t\")", "a\rb"},
        // Later lines that would begin another block, or end a paragraph, are text.
        {"*a*\r# b", "a\r# b"},
        {"*a*\r> b", "a\r> b"},
        {"*a*\r- b", "a\r- b"},
        {"*a*\r1. b", "a\r1. b"},
        {"*a*\r```\rb", "a\r```\rb"},
        {"*a*\r===", "a\r==="},
        {"*a*\r\r*b*", "a\r\rb"},
        {"*a*\r<div>*b*", "a\r<div>b"},
        // The first line is still escaped when it begins a block, and only it.
        {"# *a*\rb", "# a\rb"},
        {"- *a*\r- b", "- a\r- b"},
        {"12. *a*\rb", "12. a\rb"},
        // A reference definition needs a line end after it: there is none, and the text stays.
        {"[a]: /u\r*b*", "[a]: /u\rb"},
        {"[a]\r\r[a]: /u", "[a]\r\r[a]: /u"},
        {"[a]: /u", "[a]: /u"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdown::plainText(c.markdown), c.plain) << c.markdown;
    }
}

TEST(InlineMarkdown, WhatEachKindOfTextBecomes) {
    const Case cases[] = {
        // Entities stay as written: their decoding is left to the application, and a title that is
        // shown for approval shows what was written rather than a line end or a control character.
        {"*a* &amp; &copy; &#35; &#x23;", "a &amp; &copy; &#35; &#x23;"},
        {"*a*&#10;b", "a&#10;b"},
        {"*a* &#x202E;b", "a &#x202E;b"},
        // NUL becomes the replacement character, as CommonMark asks.
        {std::string("*a*\0b", 5), "a\uFFFDb"},
        {std::string("a\0b", 3), "a\uFFFDb"},
        // Images keep their description, nested markup and images included; links keep their label only.
        {"![a *b* ![c](d)](e \"t\")", "a b c"},
        {"[*a*](http://x \"title\")", "a"},
        // Autolinks keep their address; raw HTML, comments and processing instructions stay.
        {"<a@b.co> <https://x.y/*a*>", "a@b.co https://x.y/*a*"},
        {"a <b c='*'> *d* </b>", "a <b c='*'> d </b>"},
        {"x <!-- *a* --> <?x *a* ?>", "x <!-- *a* --> <?x *a* ?>"},
        // At the start, where they would begin an HTML block, they are escaped into text.
        {"<!-- *a* -->", "<!-- a -->"},
        // Code spans lose one blank at each end when both have one.
        {"` a ` `  b  `", "a  b "},
        // Blanks and other white space the parser keeps inside the text.
        {"*a* \v\f *b*", "a \v\f b"},
        {"\r\n  *a*  \r\n", "\r\n  a  \r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(markdown::plainText(c.markdown), c.plain) << c.markdown;
    }
}

TEST(InlineMarkdown, TextsThatCannotBeReadComeBackAsWritten) {
    for (const std::string text : {"*a* \xFF", "\xC0\x80 `b`", "*a* \xED\xA0\x80", "**x\xF4\x90\x80\x80**"}) {
        EXPECT_EQ(markdown::plainText(text), text);
    }
}

// Texts without inline markup, line ends or NUL are never parsed: they must be what the parser gives
// back for them. An escaped "!" after one makes the parser read it, and must only lose its backslash:
// block markers, thematic breaks, tables, entities and punctuation all stay as written.
TEST(InlineMarkdown, TextsWithoutInlineMarkupAreWhatTheParserGives) {
    static const std::string_view pieces[] = {
        "#",  "# ", "##",  "-",   "- ", "+ ",      "1.",         "1. ",  "2)", "12", ">",
        "> ", "=",  "===", "---", "|",  "| a",     "a",          "word", " ",  "  ", "\t",
        "(",  ")",  "]",   "!",   "&",  "&amp;",   "&#1;",       "-->",  "?>", "é",  "\u00A0",
        ":",  "'",  "\"",  ".",   "/",  "www.x.y", "http://x.y", "$",    "^"};
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (std::size_t count = 1 + random() % 8; count > 0; --count) {
            text += pieces[random() % std::size(pieces)];
        }
        EXPECT_EQ(markdown::plainText(text), text);
        // After the text, so that its first character still decides its block; a blank at its end
        // would be dropped before a line end, and none comes.
        EXPECT_EQ(markdown::plainText(text + "\\!"), text + "!") << text;
    }
}

}  // namespace

namespace tirvel_reading {

using namespace tirvel;

// Texts of inline markup, block starts and HTML openings that a line end after them could change.
std::string randomMarkdown(std::mt19937& random) {
    static const std::string_view pieces[] = {
        "a",   "word", " ",         "*",     "**",         "_",          "~~",  "`",      "``",     "[",
        "]",   "](",   "(",         ")",     "![",         "<",          "<a>", "<a",     "<div>",  "<!--",
        "-->", "<?",   "<![CDATA[", "&amp;", "&",          "\\",         "\\*", "#",      "- ",     "> ",
        "1. ", "---",  "[a]: /u",   "\"t\"", "http://x.y", "<http://x>", "é",   "\u3000", "e\u0301"};
    std::string text;
    for (std::size_t count = 1 + random() % 12; count > 0; --count) {
        text += pieces[random() % std::size(pieces)];
    }
    return text;
}

// md4c reads a document that ends in a line end faster; the rendering must not change for it, not even
// where a block would start only with a line end after it ("<!--" alone).
TEST(InlineMarkdown, ALineEndAfterTheTextChangesNothing) {
    std::mt19937 random(26);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomMarkdown(random);
        const std::string followed = text + "\n";
        std::string storage;
        const std::string_view plain = markdown::plainText(std::string_view(followed).substr(0, text.size()),
                                                           storage, markdown::Reading{.lineEndAfter = true});
        EXPECT_EQ(plain, markdown::plainText(text)) << text;
    }
    for (const std::string text : {"<!--", "<![CDATA[", "<div>", "[a]: /u", "*a* <!--"}) {
        const std::string followed = text + "\n";
        std::string storage;
        EXPECT_EQ(markdown::plainText(std::string_view(followed).substr(0, text.size()), storage,
                                      markdown::Reading{.lineEndAfter = true}),
                  markdown::plainText(text))
            << text;
    }
}

// A rendering that may end early is a start of the whole one: the first that was accepted, or all of
// it. What the text has after its markup (blanks as written) comes only with the whole.
TEST(InlineMarkdown, ARenderingEndsAtTheFirstStartThatSettlesIt) {
    const markdown::Settled atLeastFour = [](std::string_view rendered) { return rendered.size() >= 4; };
    std::mt19937 random(120);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomMarkdown(random) + (round % 3 == 0 ? "  " : "");
        const std::string whole = markdown::plainText(text);
        std::string storage;
        const std::string_view start =
            markdown::plainText(text, storage, markdown::Reading{.settled = atLeastFour});
        EXPECT_TRUE(std::string_view(whole).starts_with(start)) << text;
        EXPECT_TRUE(start == whole || atLeastFour(start)) << text;
    }
    std::string storage;
    EXPECT_EQ(markdown::plainText("*ab* *cd* ef  ", storage, markdown::Reading{.settled = atLeastFour}),
              "ab cd");
    EXPECT_EQ(markdown::plainText("*ab*  ", storage, markdown::Reading{.settled = atLeastFour}), "ab  ");
    EXPECT_EQ(markdown::plainText("ab cd ef", storage, markdown::Reading{.settled = atLeastFour}),
              "ab cd ef");
}

}  // namespace tirvel_reading

namespace tirvel_reading {

// The parser once read the byte after a text that ended inside a link destination: a ")" there closed
// the link, or sent the parser past its buffer.
TEST(InlineMarkdown, WhatFollowsTheTextIsNeverRead) {
    for (const std::string text :
         {"See [the docs](https://exa", "[a](b", "[a](<b", "![a](b \"t", "*a* [b]("}) {
        const std::string expected = markdown::plainText(std::string(text));
        for (const char after : {')', '>', '"', '\n', ' '}) {
            const std::string buffer = text + after + ")";
            EXPECT_EQ(markdown::plainText(std::string_view(buffer).substr(0, text.size())), expected) << text;
        }
    }
}

}  // namespace tirvel_reading
