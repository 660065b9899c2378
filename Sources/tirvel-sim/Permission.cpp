/*
 * Shows a permission request as text and turns typed answers into the response. card draws the
 * request; Interview then leads through it, with take receiving one typed line at a time and
 * either returning the finished response or leaving the next question in prompt_. The steps run
 * from the decision to the questions or to the plan approval, depending on the action. Each
 * response of the interview is built by reply, which keeps only the fields that suit the action.
 */
#include "Simulator.hpp"

#include "TirvelControl/Services/Text.hpp"

#include <algorithm>
#include <optional>

namespace tirvel::sim {

// Keeps one entry per question, so that positions match: a question with options gets {0}, and one
// without gets an empty list.
Choices firstOptions(const AgentPermission& permission) {
    Choices choices;
    if (permission.questions) {
        for (const auto& question : *permission.questions) {
            choices.push_back(question.options.empty() ? std::vector<std::int64_t>{}
                                                       : std::vector<std::int64_t>{0});
        }
    }
    return choices;
}

// Callers may pass choices and an approval for any action: the choices are used only for an
// allowed ask and the approval only for an allowed plan. A denial carries neither.
ControlResponse reply(const AgentPermission& permission, PermissionAnswer answer, const Choices& choices,
                      PlanApproval approval) {
    ControlResponse response;
    response.ok = true;
    response.decision = answer;
    if (answer == PermissionAnswer::allowed && permission.action == AgentPermission::Action::ask) {
        response.choices = choices;
    }
    if (answer == PermissionAnswer::allowed && permission.action == AgentPermission::Action::plan) {
        response.approval = approval;
    }
    return response;
}

// Puts a response into words for a person, adding only what it carries: choices {0} and {1, 2} add
// " with choices 0;1,2".
std::string replyText(const ControlResponse& response) {
    if (!response.decision) {
        return "no decision";
    }
    std::string text(name(*response.decision));
    if (response.choices) {
        text += " with choices " + choicesText(*response.choices);
    }
    if (response.approval) {
        text += ", plan approval " + std::string(name(*response.approval));
    }
    return text;
}

// Adds to one string from top to bottom. All text goes through line, so that whatever the agent
// sent passes printable before it is shown.
std::string card(const AgentPermission& permission, std::string_view agent) {
    std::string out;
    // Trimming stops at the line break of the line before, so it cannot reach into earlier lines.
    // An empty added line turns "  + " into "  +".
    auto line = [&](std::string_view indent, std::string_view content) {
        out += indent;
        out += printable(content);
        // An empty body line keeps its mark but no trailing blanks.
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        out += '\n';
    };
    std::string heading = agent.empty() ? "" : agentTitle(agent) + ": ";
    line("", heading + std::string(permission.title()));
    line("  ", permission.subject);
    if (permission.note) {
        line("  ", *permission.note);
    }
    auto body = [&](const std::vector<AgentPermission::Line>& lines) {
        for (const auto& bodyLine : lines) {
            using Kind = AgentPermission::Line::Kind;
            line(bodyLine.kind == Kind::added     ? "  + "
                 : bodyLine.kind == Kind::removed ? "  - "
                                                  : "    ",
                 bodyLine.text);
        }
    };
    if (permission.action == AgentPermission::Action::plan) {
        // The plan is what is being approved, so all of it is shown, not a preview.
        body(permission.lines);
        if (!permission.complete) {
            line("    ", "(the rest of the plan was left out)");
        }
    } else {
        auto preview = permission.preview();
        // A one-line body that says what the subject says would only show it twice.
        const bool repeatsSubject = preview.hidden == 0 && preview.lines.size() == 1 &&
                                    preview.lines.front().kind == AgentPermission::Line::Kind::plain &&
                                    preview.lines.front().text == permission.subject;
        if (!repeatsSubject) {
            body(preview.lines);
        }
        // What a long command finally runs is often its last line, so that line stays in sight.
        std::optional<AgentPermission::Line> last;
        if (permission.action == AgentPermission::Action::run && preview.hidden > 0) {
            const auto hiddenEnd =
                permission.lines.rend() - static_cast<std::ptrdiff_t>(preview.lines.size());
            auto found = std::find_if(
                permission.lines.rbegin(), hiddenEnd,
                [](const AgentPermission::Line& hidden) { return !text::trimBlanks(hidden.text).empty(); });
            if (found != hiddenEnd) {
                // The line shown at the end no longer counts as hidden: 15 hidden lines become 14,
                // and a single one becomes 0, which drops the count below altogether.
                last = *found;
                --preview.hidden;
            }
        }
        if (preview.hidden > 0) {
            line("    ", "\u2026 " + std::to_string(preview.hidden) +
                             (preview.hidden == 1 ? " more line" : " more lines"));
        }
        // Comes after the count of hidden lines, so that the card keeps the order of the command.
        if (last) {
            body({*last});
        }
    }
    if (permission.folder) {
        line("  in ", *permission.folder);
    }
    if (permission.questions) {
        for (std::size_t number = 0; number < permission.questions->size(); ++number) {
            const auto& question = (*permission.questions)[number];
            line("  ", std::to_string(number + 1) + ". " +
                           (question.header.empty() ? "" : question.header + ": ") + question.text +
                           (question.multiSelect ? " (one or more)" : ""));
            for (std::size_t index = 0; index < question.options.size(); ++index) {
                const auto& option = question.options[index];
                // Questions are numbered from 1, but options from 0, because the number in
                // brackets is the index that the interview expects to be typed.
                line("      ", "[" + std::to_string(index) + "] " + option.label +
                                   (option.recommended ? " (recommended)" : "") +
                                   (option.detail ? ": " + *option.detail : ""));
            }
        }
    }
    // A plan says so beside its body.
    if (!permission.complete && permission.action != AgentPermission::Action::plan) {
        line("  ", "(incomplete: the agent sent more than this shows)");
    }
    return out;
}

namespace {

// A carriage return counts as blank, so an answer that ends in one still matches. A line of blanks
// becomes empty, which the question and plan steps of take read as the default.
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Only text is folded, so word must be given in lower case. Adding 32 turns an ASCII capital into
// its small letter: 'Y' is 89 and becomes 121, which is 'y'.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
           });
}

constexpr std::string_view decisionPrompt = "Allow? [y/n] ";
constexpr std::string_view planPrompt = "Approve the plan with auto mode (a) or manual approvals (m)? [m] ";

}  // namespace

// The first prompt is set here, so it can be shown before the first call of take.
Interview::Interview(AgentPermission permission)
    : permission_(std::move(permission)), prompt_(decisionPrompt) {}

// Sets prompt_ for the question at question_. The prefix carries a complaint when the same
// question is asked again and is empty otherwise.
void Interview::askQuestion(std::string_view prefix) {
    const auto& question = (*permission_.questions)[question_];
    std::string number = std::to_string(question_ + 1);
    std::size_t count = question.options.size();
    prompt_ = prefix;
    // No options has to be the first case, since count - 1 in the others would wrap around at 0.
    if (count == 0) {
        prompt_ += "Question " + number + " has no options; press Return to go on. ";
    } else if (question.multiSelect) {
        prompt_ += "Question " + number + ": option indices separated by commas (0 to " +
                   std::to_string(count - 1) + ") [0] ";
    } else {
        prompt_ += "Question " + number + ": option index (0 to " + std::to_string(count - 1) + ") [0] ";
    }
}

// A returned response ends the interview; nothing returned means that prompt_ holds what to ask
// next. An answer that does not fit leaves step_, question_ and choices_ as they were, so the same
// point is asked again.
std::optional<ControlResponse> Interview::take(std::string_view typed) {
    std::string_view answer = trimmed(typed);
    switch (step_) {
        case Step::decision:
            if (equalsIgnoringCase(answer, "n") || equalsIgnoringCase(answer, "no")) {
                return reply(permission_, PermissionAnswer::denied, {}, PlanApproval::manual);
            }
            // The decision has no default: an empty line is asked again, so pressing Return
            // neither allows nor denies.
            if (!equalsIgnoringCase(answer, "y") && !equalsIgnoringCase(answer, "yes")) {
                prompt_ = "Please answer y or n. " + std::string(decisionPrompt);
                return std::nullopt;
            }
            // The question step reads the entry at question_, so it is entered only when there is
            // at least one. An ask without questions is allowed at once, with empty choices.
            if (permission_.action == AgentPermission::Action::ask && permission_.questions &&
                !permission_.questions->empty()) {
                step_ = Step::question;
                askQuestion("");
                return std::nullopt;
            }
            if (permission_.action == AgentPermission::Action::plan) {
                step_ = Step::plan;
                prompt_ = planPrompt;
                return std::nullopt;
            }
            return reply(permission_, PermissionAnswer::allowed, {}, PlanApproval::manual);
        case Step::question: {
            const auto& question = (*permission_.questions)[question_];
            std::vector<std::int64_t> chosen;
            // Return alone picks option 0, as the [0] in the prompt says. Without options the list
            // stays empty but is stored all the same, so that choices_ keeps one entry per
            // question.
            if (answer.empty()) {
                if (!question.options.empty()) {
                    chosen.push_back(0);
                }
            } else {
                // A semicolon would begin the group of another question, so it is refused before
                // parsing. Any other non-empty answer that parses gives exactly one group, with at
                // least one index.
                auto parsed =
                    answer.find(';') == std::string_view::npos ? parseChoices(answer) : std::nullopt;
                bool fits = parsed.has_value() && (parsed->front().size() == 1 || question.multiSelect);
                if (fits) {
                    chosen = parsed->front();
                    // Sorting a copy brings duplicates side by side, so "1,1" is refused, while
                    // chosen keeps the order in which the indices were typed.
                    std::vector<std::int64_t> sorted = chosen;
                    std::sort(sorted.begin(), sorted.end());
                    fits = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                           std::all_of(chosen.begin(), chosen.end(), [&](std::int64_t index) {
                               // The cast cannot turn a negative number into a large one, because
                               // parseChoices returns none. With three options, 2 fits and 3 does
                               // not.
                               return static_cast<std::size_t>(index) < question.options.size();
                           });
                }
                if (!fits) {
                    askQuestion("That is not an answer to this question. ");
                    return std::nullopt;
                }
            }
            choices_.push_back(std::move(chosen));
            // Moves on only after the answer is stored. After the last question, choices_ holds an
            // entry for each and goes into the reply.
            if (++question_ < permission_.questions->size()) {
                askQuestion("");
                return std::nullopt;
            }
            return reply(permission_, PermissionAnswer::allowed, choices_, PlanApproval::manual);
        }
        case Step::plan:
            // An empty line means manual approvals, as the [m] in the prompt says; auto mode has
            // to be typed.
            if (answer.empty() || equalsIgnoringCase(answer, "m") || equalsIgnoringCase(answer, "manual")) {
                return reply(permission_, PermissionAnswer::allowed, {}, PlanApproval::manual);
            }
            if (equalsIgnoringCase(answer, "a") || equalsIgnoringCase(answer, "auto")) {
                return reply(permission_, PermissionAnswer::allowed, {}, PlanApproval::auto_);
            }
            prompt_ = "Please answer a or m. " + std::string(planPrompt);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tirvel::sim
