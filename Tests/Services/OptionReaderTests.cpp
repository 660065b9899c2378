#include "TirvelControl/Services/OptionReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tirvel;
using Kind = options::Word::Kind;

constexpr options::Commands first = 1, second = 2;

constexpr options::Option table[] = {
    {.name = "--home", .takesValue = true, .commands = first},
    {.name = "--dry-run", .commands = first | second},
    {.name = "--help", .alias = "-h"},
};

// Each word as the reader gives it: its kind, then the name or text it carries and any value.
std::vector<std::string> read(const options::Syntax& syntax, const std::vector<std::string>& arguments,
                              options::Commands command = first) {
    std::vector<std::string> words;
    options::Reader reader(table, syntax, arguments, 0, command);
    while (const auto word = reader.next()) {
        static constexpr const char* kinds[] = {"operand",  "option",     "unknown",
                                                "notTaken", "needsValue", "takesNoValue"};
        std::string shown = std::string(kinds[static_cast<int>(word->kind)]) + " " +
                            std::string(word->option ? word->option->name : word->text);
        if (word->kind == Kind::option && word->option->takesValue) {
            shown += "=" + std::string(word->value);
        }
        words.push_back(shown + " @" + std::to_string(word->index));
    }
    return words;
}

TEST(OptionReader, ReadsWordsByTheProgramsSyntax) {
    const options::Syntax doubleDash{.optionPrefix = "--", .joinedNeedsName = true, .doubleDashEnds = true};
    const options::Syntax dash{.optionPrefix = "-", .dashIsOperand = true, .joinedPrefix = "-"};
    const options::Syntax noJoin{.optionPrefix = "-", .joinedPrefix = ""};
    struct Case {
        const options::Syntax* syntax;
        std::vector<std::string> arguments;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        // A value is the next word whatever it looks like, or what follows "=", which may hold "=" too.
        {&doubleDash,
         {"a", "--home", "--help", "--home=/x=1", "--home="},
         {"operand a @0", "option --home=--help @1", "option --home=/x=1 @3", "option --home= @4"}},
        {&doubleDash, {"--home"}, {"needsValue --home @0"}},
        {&doubleDash, {"--dry-run=yes", "--dry-run"}, {"takesNoValue --dry-run @0", "option --dry-run @1"}},
        // An unknown name loses what followed its "="; "--=x" has no name to split off.
        {&doubleDash, {"--frob=secret", "--=x"}, {"unknown --frob @0", "unknown --=x @1"}},
        // "--" ends the options, and "-h" is an operand where options begin with "--".
        {&doubleDash, {"--", "--home", "-h", "-"}, {"operand --home @1", "operand -h @2", "operand - @3"}},
        {&doubleDash, {"--home", "--", "x"}, {"option --home=-- @0", "operand x @2"}},
        // Where options begin with one dash: an alias, "-" as an operand, "=" after any name.
        {&dash,
         {"-h", "-", "-=x", "--", "-home=/y"},
         {"option --help @0", "operand - @1", "unknown - @2", "unknown -- @3", "unknown -home @4"}},
        {&noJoin, {"--home=/x", "-"}, {"unknown --home=/x @0", "unknown - @1"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(read(*test.syntax, test.arguments), test.words) << test.arguments.front();
    }
}

TEST(OptionReader, RefusesAnOptionTheCommandDoesNotTakeBeforeLookingForItsValue) {
    const options::Syntax syntax{.optionPrefix = "--"};
    EXPECT_EQ(
        read(syntax, {"--home", "--dry-run=1", "--help"}, second),
        (std::vector<std::string>{"notTaken --home @0", "takesNoValue --dry-run @1", "option --help @2"}));
    EXPECT_EQ(options::names(table, second), (std::vector<std::string_view>{"--dry-run", "--help"}));
    EXPECT_EQ(options::names(table), (std::vector<std::string_view>{"--home", "--dry-run", "--help"}));
}

}  // namespace
