#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Services/Regex.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tirvel {

namespace {

using Question = AgentPermission::Question;
using Option = AgentPermission::Question::Option;

constexpr std::size_t questionLimit = 4;
constexpr std::size_t optionLimit = Question::optionLimit;
constexpr std::size_t characterLimit = 400;

std::string cut(std::string_view text) {
    return text::limited(text, characterLimit, characterLimit);
}

bool isArrayOfObjects(const json::Value* value) {
    return value != nullptr && value->is_array() &&
           std::all_of(value->begin(), value->end(),
                       [](const json::Value& element) { return element.is_object(); });
}

// White space as the marker's `\s` reads it: Unicode White_Space and U+180E, which PCRE2 still counts.
bool isPatternSpace(char32_t scalar) {
    return text::isWhitespaceOrNewline(scalar) || scalar == U'\u180E';
}

// The offset where the run of white space that ends at `end` begins.
std::size_t whiteSpaceStart(std::string_view text, std::size_t end) {
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t offset = start;
        char32_t scalar = text::decode(text, offset);
        if (offset != end || !isPatternSpace(scalar)) {
            break;
        }
        end = start;
    }
    return end;
}

}  // namespace

Option::Reading Option::reading(std::string_view label) {
    // The marker is
    //   \s*[(（]\s*(recommended|recommand[ée]e?|recomendad[oa]|empfohlen|consigliat[oa])\s*[)）]\s*$
    // searched in the label. A search for it tries every offset and rescans the white space that
    // follows each one, which takes minutes on a label with a long run of blanks. Nothing after the
    // marker's opening parenthesis can be another one, so the marker can only open at the label's
    // last parenthesis: match the rest of it there, anchored, and take in the white space before.
    static const Regex marker(
        R"re(^[(（]\s*(recommended|recommand[ée]e?|recomendad[oa]|empfohlen|consigliat[oa])\s*[)）]\s*$)re",
        Regex::caseInsensitive);
    std::size_t ascii = label.rfind('(');
    std::size_t wide = label.rfind("\uFF08");
    std::size_t open = ascii == std::string_view::npos  ? wide
                       : wide == std::string_view::npos ? ascii
                                                        : std::max(ascii, wide);
    if (open == std::string_view::npos || !marker.matches(label.substr(open))) {
        return {std::string(label), false};
    }
    std::size_t begin = whiteSpaceStart(label, open);
    // A label that is only the marker names no choice; it stays as the agent wrote it.
    if (begin == 0) {
        return {std::string(label), false};
    }
    return {std::string(label.substr(0, begin)), true};
}

const std::string* Option::shownLabel(const json::Value& option) {
    const std::string* label = json::string(option, "label");
    return label != nullptr && !label->empty() ? label : nullptr;
}

std::optional<AgentPermission> AgentPermission::question(const json::Value& input,
                                                         const std::optional<std::string>& folder) {
    const json::Value* questions = json::member(input, "questions");
    if (!isArrayOfObjects(questions)) {
        return std::nullopt;
    }
    bool complete = !questions->empty() && questions->size() <= questionLimit;
    std::vector<Question> kept;
    for (std::size_t index = 0; index < std::min(questions->size(), questionLimit); ++index) {
        const json::Value& object = (*questions)[index];
        const std::string* text = json::string(object, "question");
        if (text == nullptr || text::trimWhitespaceAndNewlines(*text).empty()) {
            complete = false;
            continue;
        }

        Question question;
        const json::Value* options = json::member(object, "options");
        if (!isArrayOfObjects(options)) {
            options = nullptr;
        }
        std::size_t count = options != nullptr ? options->size() : 0;
        if (count < 1 || count > optionLimit) {
            complete = false;
        }
        for (std::size_t position = 0; position < std::min(count, optionLimit); ++position) {
            const json::Value& option = (*options)[position];
            const std::string* label = Option::shownLabel(option);
            if (label == nullptr) {
                complete = false;
                continue;
            }
            // The preview cannot be shown, so the user does not see everything the agent offered.
            if (const std::string* preview = json::string(option, "preview");
                preview != nullptr && !preview->empty()) {
                complete = false;
            }
            std::optional<std::string> detail;
            if (const std::string* description = json::string(option, "description")) {
                std::string_view trimmed = text::trimWhitespaceAndNewlines(*description);
                if (!trimmed.empty()) {
                    detail = cut(trimmed);
                }
            }
            Option::Reading reading = Option::reading(*label);
            question.options.push_back(Option{cut(reading.label), std::move(detail), reading.recommended});
        }

        question.text = cut(*text);
        const std::string* header = json::string(object, "header");
        question.header = header != nullptr ? cut(*header) : std::string();
        question.multiSelect = json::boolean(object, "multiSelect").value_or(false);
        kept.push_back(std::move(question));
    }
    if (kept.empty()) {
        return std::nullopt;
    }

    AgentPermission permission;
    permission.action = Action::ask;
    permission.subject = kept.front().text;
    if (folder) {
        permission.folder = permission::abbreviated(*folder);
    }
    permission.complete = complete;
    permission.questions = std::move(kept);
    return permission;
}

}  // namespace tirvel
