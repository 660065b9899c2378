#pragma once

// The words of a command line read against a program's table of options: which word is an option,
// which is its value, and what is wrong with one. tirvelctl, tirvel-hooks and tirvel-sim read their
// lines with it; what a program makes of the words, and how it words a mistake, stays its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::options {

// The commands that take an option, a bit each, as the program numbers its commands.
using Commands = std::uint32_t;
inline constexpr Commands everyCommand = ~Commands{0};

struct Option {
    std::string_view name;  // with its dashes, as typed: "--home"
    bool takesValue = false;
    Commands commands = everyCommand;
    // The program's own key for the option, to dispatch on without comparing names again.
    int key = 0;
    // A second spelling, taken only as a whole word: "-h".
    std::string_view alias = {};
    // Its lines in the program's usage text, for a program that lists its options from the table.
    std::string_view usage = {};
};

// How a program tells its words apart. The three programs differ in the details, and each keeps what
// its users and their scripts already type.
struct Syntax {
    // A word that begins with this is an option; any other word is an operand.
    std::string_view optionPrefix = "--";
    // "-" alone is an operand although it begins with the option prefix (a name, a file, standard input).
    bool dashIsOperand = false;
    // An option and its value as one word, "--kind=done", in words that begin with this; empty for none.
    std::string_view joinedPrefix = "--";
    // Only with a name before the "=": "--=x" is then a word of its own, not an empty name.
    bool joinedNeedsName = false;
    // "--" ends the options: every later word is an operand, also one that begins with a dash.
    bool doubleDashEnds = false;
};

struct Word {
    enum class Kind {
        operand,       // `text`: a word that is no option
        option,        // `option`, with its `value` when it takes one
        unknown,       // `text`: a name the table lacks, without what followed its "="
        notTaken,      // `option`: an option the command does not take
        needsValue,    // `option`: it takes a value, and no word follows it
        takesNoValue,  // `option`: it takes none, and was given one after "="
    };
    Kind kind = Kind::operand;
    std::string_view text;
    const Option* option = nullptr;
    std::string_view value;
    std::size_t index = 0;  // the word's place among the arguments
};

// One pass over `arguments` from `first`, a word (with the value it takes) at a time. The reader
// stops at nothing: a program ends the pass at the first word it refuses, so that its message names
// the first mistake on the line. The arguments and the table must outlive the reader.
class Reader {
public:
    Reader(std::span<const Option> table, const Syntax& syntax, const std::vector<std::string>& arguments,
           std::size_t first, Commands command = everyCommand);

    std::optional<Word> next();

private:
    const Option* find(std::string_view name) const;

    std::span<const Option> table_;
    Syntax syntax_;
    const std::vector<std::string>& arguments_;
    std::size_t at_;
    Commands command_;
    bool ended_ = false;
};

// The names of the options that `command` takes, in the table's order: what a misspelt option is
// held against.
std::vector<std::string_view> names(std::span<const Option> table, Commands command = everyCommand);

}  // namespace tirvel::options
