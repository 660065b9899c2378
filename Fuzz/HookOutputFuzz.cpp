// Any answer from the application, for any request and hook input: the agent's reply is absent or one
// line of canonical JSON, it allows only what the user allowed, a refusal always reaches the agent,
// and an allowed question or plan hands the agent's tool input back as it came.

#include "Check.hpp"
#include "TirvelControl/AgentInput/HookReply.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using tirvel::AgentPermission;
using tirvel::ControlRequest;
using tirvel::ControlResponse;
using tirvel::PermissionAnswer;
using tirvel::PlanApproval;

// The reply checks below treat ask and plan apart from the other six, because an allowed one must
// carry the tool input back.
constexpr AgentPermission::Action actions[] = {
    AgentPermission::Action::run,   AgentPermission::Action::edit,   AgentPermission::Action::write,
    AgentPermission::Action::fetch, AgentPermission::Action::search, AgentPermission::Action::tool,
    AgentPermission::Action::ask,   AgentPermission::Action::plan,
};

// Folds A to Z by range, so the result does not depend on the locale and bytes outside ASCII stay
// as they are.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // When the data runs out the provider gives the low end of a range and false. Empty input thus
    // means no agent, no permission and no decision, and the run ends at the check for an absent
    // reply.
    FuzzedDataProvider provider(data, size);

    ControlRequest request;
    request.command = ControlRequest::Command::notify;
    switch (provider.ConsumeIntegralInRange(0, 5)) {
        case 0:
            break;
        case 1:
            request.agent = "claude";
            break;
        case 2:
            // Mixed case, because the interrupt check below expects the agent's name to be matched
            // without regard to case.
            request.agent = "ClAuDe";
            break;
        case 3:
            request.agent = "codex";
            break;
        case 4:
            request.agent = "cursor";
            break;
        default:
            request.agent = provider.ConsumeRandomLengthString(16);
            break;
    }
    if (provider.ConsumeBool()) {
        AgentPermission permission;
        permission.action = provider.PickValueInArray(actions);
        // Fixed, since none of the checks below look at the subject.
        permission.subject = "subject";
        request.permission = permission;
    }

    ControlResponse response;
    // Drawn apart from the decision. The checks do not consult it, so a refusal must give a reply
    // even when ok is false.
    response.ok = provider.ConsumeBool();
    switch (provider.ConsumeIntegralInRange(0, 2)) {
        case 0:
            break;
        case 1:
            response.decision = PermissionAnswer::allowed;
            break;
        default:
            response.decision = PermissionAnswer::denied;
            break;
    }
    if (provider.ConsumeBool()) {
        // Up to five lists of up to four indexes. An empty outer list is a different case from
        // choices left absent.
        std::vector<std::vector<std::int64_t>> choices(provider.ConsumeIntegralInRange<std::size_t>(0, 5));
        for (auto& chosen : choices) {
            chosen.resize(provider.ConsumeIntegralInRange<std::size_t>(0, 4));
            for (auto& index : chosen) {
                // Half the draws stay near plausible option positions, with -1 just below them.
                // The others span all 64 bits, so negative and huge indexes are tried as well.
                index = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<std::int64_t>(-1, 7)
                                               : provider.ConsumeIntegral<std::int64_t>();
            }
        }
        // Set whatever the action is, so choices also arrive for requests that asked no question.
        response.choices = std::move(choices);
    }
    switch (provider.ConsumeIntegralInRange(0, 2)) {
        case 0:
            break;
        case 1:
            response.approval = PlanApproval::auto_;
            break;
        default:
            response.approval = PlanApproval::manual;
            break;
    }
    std::optional<std::string> hookInput;
    if (provider.ConsumeBool()) {
        // This takes all the bytes that are left, so it has to be the last draw; anything drawn
        // after it would get only default values.
        hookInput = provider.ConsumeRemainingBytesAsString();
    }

    // The context as a run takes it: from the request sent and the one parse of the hook input.
    std::optional<tirvel::json::Value> input =
        hookInput ? tirvel::json::parseObject(*hookInput) : std::nullopt;
    // The pointer is null both when there was no hook input and when parseObject gave nothing for
    // it.
    tirvel::HookReply::Context context = tirvel::HookReply::context(request, input ? &*input : nullptr);
    // Copied before the context is moved into output(), because the comparison at the end still
    // needs the original tool input.
    const std::optional<tirvel::json::Value> toolInput = context.toolInput;
    const std::optional<std::string> reply = tirvel::HookReply::output(std::move(context), response);
    if (!response.decision) {
        // Without a decision there must be no reply at all, even if choices or an approval were
        // drawn.
        FUZZ_CHECK(!reply);
        return 0;
    }
    const bool denied = *response.decision == PermissionAnswer::denied;
    // An allowed request may go without a reply, but a refusal may not.
    FUZZ_CHECK(reply || !denied);
    if (!reply) {
        return 0;
    }
    // More than one byte, so there is text before the line feed that the parse below cuts off.
    FUZZ_CHECK(reply->size() > 1 && reply->back() == '\n');
    FUZZ_CHECK(std::count(reply->begin(), reply->end(), '\n') == 1);
    auto document = tirvel::json::parseObject(std::string_view(*reply).substr(0, reply->size() - 1));
    FUZZ_CHECK(document.has_value());
    // Members sorted at every depth, no white space, every "/" escaped.
    FUZZ_CHECK(tirvel::json::compact(*document, {.escapeSlash = true}).value_or("") + "\n" == *reply);

    // The exact member counts here and on the inner object make an unexpected extra member fail,
    // not just a missing one.
    FUZZ_CHECK(document->size() == 1);
    const auto* output = tirvel::json::object(*document, "hookSpecificOutput");
    FUZZ_CHECK(output != nullptr && output->size() == 2);
    const std::string* event = tirvel::json::string(*output, "hookEventName");
    FUZZ_CHECK(event != nullptr && *event == "PermissionRequest");
    const auto* decision = tirvel::json::object(*output, "decision");
    FUZZ_CHECK(decision != nullptr);
    const std::string* behavior = tirvel::json::string(*decision, "behavior");
    FUZZ_CHECK(behavior != nullptr && (*behavior == "allow" || *behavior == "deny"));
    // The one property that matters most: nothing the user refused is let through.
    FUZZ_CHECK((*behavior == "allow") == !denied);
    if (denied) {
        FUZZ_CHECK(tirvel::json::string(*decision, "message") != nullptr);
        // A refusal must not carry changed input or changed permissions, even when choices or an
        // approval came with it.
        FUZZ_CHECK(!decision->contains("updatedInput") && !decision->contains("updatedPermissions"));
        // An absent agent becomes the empty string and so counts as not claude. "ClAuDe" counts as
        // claude, "codex" does not.
        const bool claude = lowered(request.agent.value_or("")) == "claude";
        // Checked in both directions: claude must get the member, and other agents must not.
        FUZZ_CHECK(decision->contains("interrupt") == claude);
        if (claude) {
            FUZZ_CHECK(tirvel::json::boolean(*decision, "interrupt") == true);
        }
    } else if (!request.permission || (request.permission->action != AgentPermission::Action::ask &&
                                       request.permission->action != AgentPermission::Action::plan)) {
        // Compared byte for byte, so stray choices or an approval cannot alter the reply to an
        // ordinary request. A request without a permission is held to the same text.
        FUZZ_CHECK(*reply ==
                   "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"},"
                   "\"hookEventName\":\"PermissionRequest\"}}\n");
    } else {
        // The agent gets its own tool input back whole, a question's with its answers in it.
        const auto* updated = tirvel::json::object(*decision, "updatedInput");
        // For a question or a plan, an allowing reply without tool input to hand back is a
        // failure; giving no reply is the accepted outcome there.
        FUZZ_CHECK(updated != nullptr && toolInput.has_value());
        tirvel::json::Value handedBack = *updated;
        tirvel::json::Value given = *toolInput;
        if (request.permission->action == AgentPermission::Action::ask) {
            // Required before the erase below, which would otherwise hide that the answers were
            // missing.
            FUZZ_CHECK(tirvel::json::object(handedBack, "answers") != nullptr);
            handedBack.erase("answers");
            // Removed from the original too, because the agent's input may already hold an
            // "answers" member that differs from the one in the reply.
            given.erase("answers");
        }
        // For a plan nothing was erased, so the whole input must match; for a question, everything
        // but the answers.
        FUZZ_CHECK(handedBack == given);
    }
    return 0;
}
