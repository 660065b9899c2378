/*
 * Checks how one exchange with Tirvel turns into what the tool leaves behind: a reply for an
 * agent's hook, an error text, output, an exit status and an undelivered value, gathered in an
 * Outcome. The small builders make requests and responses, and the main table pairs them with the
 * Stage the exchange reached. Ordinary commands report trouble through the error and a status of 1
 * or 3, while notify ends with status 0 and no error text in each row. Usage errors and the
 * recognition of the notify word have their own tests.
 */
#include "TirvelControl/Tool/Exchange.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tirvel {
namespace {

using ControlCommandLine::Format;
using Exchange::Outcome;
using Exchange::Stage;

ControlRequest requestFor(ControlRequest::Command command) {
    ControlRequest request;
    request.command = command;
    return request;
}

// The error is independent of ok, because the table needs a refusal without an error and a success
// that carries one.
ControlResponse answer(bool ok, std::optional<std::string> error = std::nullopt) {
    ControlResponse response;
    response.ok = ok;
    response.error = std::move(error);
    return response;
}

// A successful answer whose workspace has just a name set, enough for current to print "Mail" and
// a line feed.
ControlResponse current(std::string name) {
    ControlResponse response = answer(true);
    WorkspaceSummary workspace;
    workspace.name = std::move(name);
    response.workspace = std::move(workspace);
    return response;
}

// The agent is "codex" to match the allow and deny replies built in the table test; with another
// name the expected reply could differ.
ControlRequest permissionRequest() {
    ControlRequest request = requestFor(ControlRequest::Command::notify);
    request.agent = "codex";
    AgentPermission permission;
    permission.action = AgentPermission::Action::run;
    permission.subject = "ls";
    request.permission = permission;
    return request;
}

// The decision and ok are set apart from each other, so that a refusal can still carry a decision.
ControlResponse decided(PermissionAnswer decision, bool ok = true) {
    ControlResponse response = answer(ok);
    response.decision = decision;
    return response;
}

// Takes the fields in the order of Outcome's own members, as the aggregate needs them: two
// trailing integers, first the status, then undelivered, which are easy to swap unnoticed.
Outcome expected(std::optional<std::string> hookReply, std::optional<std::string> error, std::string output,
                 int status, int undelivered) {
    return Outcome{std::move(hookReply), std::move(error), std::move(output), status, undelivered};
}

// Status 3 stands for a connection that is missing or has ended, 1 for a missing answer or a
// refusal. A reader that left is no failure and gives 0. Undelivered is 1 in exactly the rows that
// have output, and a refusal is plain text on the error side even when JSON was asked for.
TEST(ExchangeTest, OutcomeOfEachStageAndAnswer) {
    const ControlRequest list = requestFor(ControlRequest::Command::list);
    const ControlRequest currentRequest = requestFor(ControlRequest::Command::current);
    const ControlRequest subscribe = requestFor(ControlRequest::Command::subscribe);
    const ControlRequest mark = requestFor(ControlRequest::Command::notify);
    const ControlRequest permission = permissionRequest();
    // Made with HookReply itself, so the table pins which reply is chosen and not its wording.
    const std::string allow = HookReply::allowedOrDenied(PermissionAnswer::allowed, "codex");
    const std::string deny = HookReply::allowedOrDenied(PermissionAnswer::denied, "codex");

    struct Case {
        const char* what;
        // A reference, so the requests above must be named objects that outlive the table.
        const ControlRequest& request;
        Format format;
        Stage stage;
        std::optional<ControlResponse> response;
        bool notify;
        Outcome outcome;
    };
    const Case cases[] = {
        {"not connected", list, Format::text, Stage::notConnected, std::nullopt, false,
         expected(std::nullopt, "Tirvel isn't running, or is too old for tirvelctl.\n", "", 3, 0)},
        {"not sent", list, Format::text, Stage::notSent, std::nullopt, false,
         expected(std::nullopt, "Tirvel closed the connection.\n", "", 3, 0)},
        {"not answered", list, Format::text, Stage::notAnswered, std::nullopt, false,
         expected(std::nullopt, "Tirvel didn't answer.\n", "", 1, 0)},
        {"answered without a response", list, Format::text, Stage::answered, std::nullopt, false,
         expected(std::nullopt, "Tirvel didn't answer.\n", "", 1, 0)},
        {"stream ended", subscribe, Format::text, Stage::streamEnded, std::nullopt, false,
         expected(std::nullopt, "Tirvel quit.\n", "", 3, 0)},
        {"reader left", subscribe, Format::text, Stage::readerLeft, std::nullopt, false,
         expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"notify not connected", mark, Format::text, Stage::notConnected, std::nullopt, true,
         expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"notify not sent", mark, Format::text, Stage::notSent, std::nullopt, true,
         expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"notify not answered", permission, Format::text, Stage::notAnswered, std::nullopt, true,
         expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"rendered", currentRequest, Format::text, Stage::answered, current("Mail"), false,
         expected(std::nullopt, std::nullopt, "Mail\n", 0, 1)},
        {"rendered as JSON", list, Format::json, Stage::answered, answer(true), false,
         expected(std::nullopt, std::nullopt, "{\"ok\":true}\n", 0, 1)},
        {"refused with its error", list, Format::text, Stage::answered, answer(false, "No such workspace."),
         false, expected(std::nullopt, "No such workspace.\n", "", 1, 0)},
        {"refused without an error", list, Format::json, Stage::answered, answer(false), false,
         expected(std::nullopt, "Tirvel refused.\n", "", 1, 0)},
        {"ok with an error warns", currentRequest, Format::text, Stage::answered,
         [] {
             // Has both a workspace and an error: the name is still printed with status 0, and the
             // error goes out beside it as a warning.
             ControlResponse response = current("Mail");
             response.error = "Stale list.";
             return response;
         }(),
         false, expected(std::nullopt, "Stale list.\n", "Mail\n", 0, 1)},
        {"notify refused says nothing", mark, Format::text, Stage::answered, answer(false, "Unknown folder."),
         true, expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"notify ok with an error says nothing", mark, Format::text, Stage::answered,
         answer(true, "Unknown folder."), true, expected(std::nullopt, std::nullopt, "", 0, 0)},
        {"permission allowed", permission, Format::text, Stage::answered, decided(PermissionAnswer::allowed),
         true, expected(allow, std::nullopt, "", 0, 0)},
        {"permission denied", permission, Format::text, Stage::answered, decided(PermissionAnswer::denied),
         true, expected(deny, std::nullopt, "", 0, 0)},
        {"permission decided though refused", permission, Format::text, Stage::answered,
         decided(PermissionAnswer::allowed, false), true, expected(allow, std::nullopt, "", 0, 0)},
        {"permission without a decision", permission, Format::text, Stage::answered, answer(true), true,
         expected(std::nullopt, std::nullopt, "", 0, 0)},
    };
    for (const Case& test : cases) {
        // Null stands for no response. Stage::answered with null is a row of its own and must read
        // like no answer at all.
        const ControlResponse* response = test.response ? &*test.response : nullptr;
        // notify keeps a reply context for exactly the requests that carry a permission.
        auto reply =
            test.request.permission ? std::optional(HookReply::context(test.request, nullptr)) : std::nullopt;
        // The reply context is moved into the call, so it is made anew for each row. A decision
        // yields a hook reply even when ok is false, and a permission without a decision yields
        // none.
        EXPECT_EQ(
            Exchange::outcome(test.request, test.format, test.stage, response, std::move(reply), test.notify),
            test.outcome)
            << test.what;
    }
}

// An empty message prints the usage alone; otherwise the message and a blank line come before it,
// with status 2.
TEST(ExchangeTest, UsageErrors) {
    const std::string usage(ControlCommandLine::usage);
    EXPECT_EQ(Exchange::usageError("", false), expected(std::nullopt, usage + "\n", "", 2, 0));
    EXPECT_EQ(Exchange::usageError("Unknown command: x", false),
              expected(std::nullopt, "Unknown command: x\n\n" + usage + "\n", "", 2, 0));
    // For notify the same kind of mistake gives one prefixed line without the usage, and status 0.
    EXPECT_EQ(Exchange::usageError("--kind is needs-input or done, not x.", true),
              expected(std::nullopt, "tirvelctl notify: --kind is needs-input or done, not x.\n", "", 0, 0));
}

// The near misses rule out ignoring case, trimming spaces and accepting the word as an option.
TEST(ExchangeTest, NotifyingIsTheNotifyWordExactly) {
    EXPECT_TRUE(Exchange::notifying("notify"));
    for (const char* other : {"", "Notify", "notify ", "list", "--notify"}) {
        EXPECT_FALSE(Exchange::notifying(other)) << other;
    }
}

}  // namespace
}  // namespace tirvel
