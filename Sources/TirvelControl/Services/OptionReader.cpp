// Reading a command line's words against a table of options.

#include "TirvelControl/Services/OptionReader.hpp"

namespace tirvel::options {

Reader::Reader(std::span<const Option> table, const Syntax& syntax, const std::vector<std::string>& arguments,
               std::size_t first, Commands command)
    : table_(table), syntax_(syntax), arguments_(arguments), at_(first), command_(command) {}

// The first match in table order wins. The check for an empty alias keeps an empty name from
// matching options that have no alias.
const Option* Reader::find(std::string_view name) const {
    for (const Option& option : table_) {
        if (option.name == name || (!option.alias.empty() && option.alias == name)) {
            return &option;
        }
    }
    return nullptr;
}

std::optional<Word> Reader::next() {
    if (at_ >= arguments_.size()) {
        return std::nullopt;
    }
    Word word;
    word.index = at_;
    // Moving on before the word is classified means every return below has consumed it, so a
    // caller that goes on after a mistake cannot loop on the same word.
    const std::string_view argument = arguments_[at_++];
    const bool isOption =
        !ended_ && argument.starts_with(syntax_.optionPrefix) && !(syntax_.dashIsOperand && argument == "-");
    if (!isOption) {
        word.text = argument;
        return word;
    }
    if (syntax_.doubleDashEnds && argument == "--") {
        ended_ = true;
        // This recurses once at most: with `ended_` set, the following word is an operand, even a
        // second "--".
        return next();
    }

    std::string_view name = argument;
    std::optional<std::string_view> joined;
    if (!syntax_.joinedPrefix.empty() && argument.starts_with(syntax_.joinedPrefix)) {
        const std::size_t equals = argument.find('=');
        // With the prefix "--" and a name required, `shortest` is 3: "--=x" has its "=" at 2,
        // stays whole and is looked up as typed. The first "=" splits, so "--kind=a=b" gives the
        // value "a=b".
        const std::size_t shortest = syntax_.joinedPrefix.size() + (syntax_.joinedNeedsName ? 1 : 0);
        if (equals != std::string_view::npos && equals >= shortest) {
            name = argument.substr(0, equals);
            joined = argument.substr(equals + 1);
        }
    }
    word.text = name;
    word.option = find(name);
    if (word.option == nullptr) {
        word.kind = Word::Kind::unknown;
        return word;
    }
    // Tested before any value is read, so the separate value of a refused option is left for the
    // next call.
    if ((word.option->commands & command_) == 0) {
        word.kind = Word::Kind::notTaken;
        return word;
    }
    if (!word.option->takesValue) {
        // `joined` tests presence, not content: "--flag=" is refused too, while "--kind=" gives a
        // value option an empty value.
        word.kind = joined ? Word::Kind::takesNoValue : Word::Kind::option;
        return word;
    }
    // A value option takes the next word whatever it looks like, "--" and "--help" included: the
    // value may well begin with a dash.
    if (joined) {
        word.value = *joined;
    } else if (at_ < arguments_.size()) {
        word.value = arguments_[at_++];
    } else {
        word.kind = Word::Kind::needsValue;
        return word;
    }
    word.kind = Word::Kind::option;
    return word;
}

std::vector<std::string_view> names(std::span<const Option> table, Commands command) {
    std::vector<std::string_view> found;
    for (const Option& option : table) {
        // Any shared bit is enough. Aliases are left out.
        if ((option.commands & command) != 0) {
            found.push_back(option.name);
        }
    }
    return found;
}

}  // namespace tirvel::options
