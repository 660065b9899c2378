/*
 * Table-driven checks that turn an agent's hook JSON into an AgentProgress, or into nothing when
 * the input reports no progress. Two builders make a well-formed input for an event and merge a
 * case's own members over it; check() serialises each input, parses it for the named agent and
 * compares the result with the expected value. Claude, Codex and Cursor differ in event names, in
 * how prompts become tasks and, for Cursor, in where folder and session come from, so each has its
 * own test. The last two tests cover rejected input and the folder rule on its own.
 */
#include "TirvelControl/AgentInput/AgentProgress.hpp"

#include "TirvelControl/Permission/AgentPermission.hpp"
#include "TirvelControl/Services/JSON.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using json::Value;

// Builds an expected value. Task and tool call default to nullopt, so a case that leaves them out
// expects the parser to report none. Tool events pass {} for the task to reach the last argument.
AgentProgress progress(AgentActivity activity, std::string cwd, std::string session,
                       std::optional<std::string> task = std::nullopt,
                       std::optional<std::string> toolCall = std::nullopt) {
    return AgentProgress{activity, std::move(cwd), std::move(session), std::move(task), std::move(toolCall)};
}

// The hook input of Claude and Codex for an event, with extra members merged in.
Value hook(std::string_view event, const Value& extra = Value::object()) {
    Value input = {{"hook_event_name", event}, {"cwd", "/work/app"}, {"session_id", "s-1"}};
    // Members in extra replace those already present, so {"cwd": ""} overrides the valid folder
    // and leaves event and session intact. This lets a case break one member at a time.
    input.update(extra);
    return input;
}

// Cursor input names its folder in the workspace_roots array and its session in conversation_id,
// so cwd and session_id are absent unless a case adds them.
Value cursorHook(std::string_view event, const Value& extra = Value::object()) {
    Value input = {{"hook_event_name", event},
                   {"workspace_roots", Value::array({"/work/app"})},
                   {"conversation_id", "c-1"}};
    input.update(extra);
    return input;
}

struct Case {
    std::string agent;
    Value input;
    // nullopt means that parse() must return nothing for this input.
    std::optional<AgentProgress> expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
        // EXPECT rather than ASSERT, so one mismatch does not hide the cases after it. The message
        // carries agent and input because every case fails at this same source line.
        EXPECT_EQ(AgentProgress::parse(test.input.dump(), test.agent), test.expected)
            << test.agent << " " << test.input.dump();
    }
}

// Used both in hook inputs and for the expected fingerprints. The parser sees it only after a
// round trip through text, so equal fingerprints must come from the JSON content and not from this
// object.
const Value bashInput = {{"command", "make test"}, {"description", "Run the tests"}};

// A null pointer stands for a hook that carries no tool_input, as in the Read case.
std::optional<std::string> fingerprint(std::string_view tool, const Value* input) {
    return AgentPermission::fingerprint(tool, input);
}

// The task is the prompt's first line. For a cross-session message the opening tag is dropped
// first, and the > inside from="a>b" does not end that tag, so the trimmed result is "Hi there". A
// tag that is not closed, a missing prompt or a number leaves the task empty but still reports the
// start. A tool_input without a tool_name gives no tool call. Event names are case-sensitive.
TEST(AgentProgress, ClaudeEvents) {
    const auto started = [](std::optional<std::string> task) {
        return progress(AgentActivity::started, "/work/app", "s-1", std::move(task));
    };
    check({
        {"claude", hook("UserPromptSubmit", {{"prompt", "Fix the build\nthen run the tests"}}),
         started("Fix the build")},
        {"claude",
         hook("UserPromptSubmit",
              {{"prompt", "<cross-session-message from=\"a>b\">\n  Hi there\nmore</cross-session-message>"}}),
         started("Hi there")},
        {"claude", hook("UserPromptSubmit", {{"prompt", "<cross-session-message from=\"x\""}}), started({})},
        {"claude", hook("UserPromptSubmit", {{"prompt", "<send_user_message_question_reply>yes"}}),
         started("<send_user_message_question_reply>yes")},
        {"claude", hook("UserPromptSubmit"), started({})},
        {"claude", hook("UserPromptSubmit", {{"prompt", 42}}), started({})},
        {"claude", hook("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", bashInput}}),
         progress(AgentActivity::working, "/work/app", "s-1", {}, fingerprint("Bash", &bashInput))},
        {"claude", hook("PostToolUse", {{"tool_name", "Read"}}),
         progress(AgentActivity::working, "/work/app", "s-1", {}, fingerprint("Read", nullptr))},
        {"claude", hook("PostToolUse", {{"tool_input", bashInput}}),
         progress(AgentActivity::working, "/work/app", "s-1")},
        {"claude", hook("SessionEnd", {{"prompt", "ignored"}, {"tool_name", "Bash"}}),
         progress(AgentActivity::ended, "/work/app", "s-1")},
        {"claude", hook("Stop"), std::nullopt},
        {"claude", hook("stop", {{"status", "aborted"}}), std::nullopt},
        {"claude", hook("Notification"), std::nullopt},
        {"claude", hook("PermissionRequest"), std::nullopt},
        {"claude", hook("userPromptSubmit"), std::nullopt},
        {"claude", hook("sessionEnd"), std::nullopt},
    });
    // If this fingerprint were nullopt, the Bash case above would also pass for a parser that
    // reports no tool call.
    EXPECT_NE(fingerprint("Bash", &bashInput), std::nullopt);
}

// A reply tag counts only at the start of the prompt, after leading whitespace such as U+2028, and
// only if its name ends there: >, a space or U+00A0 may follow, while replyX is another name and
// stays an ordinary task. Unlike for Claude, a cross-session tag is kept in the task.
TEST(AgentProgress, CodexEvents) {
    const auto started = [](std::optional<std::string> task) {
        return progress(AgentActivity::started, "/work/app", "s-1", std::move(task));
    };
    check({
        {"codex", hook("UserPromptSubmit", {{"prompt", "Add a flag\n\nDetails"}}), started("Add a flag")},
        // Answers to the agent's own questions are not tasks.
        {"codex", hook("UserPromptSubmit", {{"prompt", "<send_user_message_question_reply>yes"}}),
         started({})},
        {"codex",
         hook("UserPromptSubmit", {{"prompt", "\n \u2028<send_user_message_question_reply id=\"1\">"}}),
         started({})},
        {"codex", hook("UserPromptSubmit", {{"prompt", "<send_user_message_question_reply\u00a0x"}}),
         started({})},
        {"codex", hook("UserPromptSubmit", {{"prompt", "  <send_user_message_question_reply  "}}),
         started({})},
        {"codex", hook("UserPromptSubmit", {{"prompt", "<send_user_message_question_replyX>yes"}}),
         started("<send_user_message_question_replyX>yes")},
        {"codex", hook("UserPromptSubmit", {{"prompt", "see <send_user_message_question_reply>"}}),
         started("see <send_user_message_question_reply>")},
        {"codex", hook("UserPromptSubmit", {{"prompt", "<cross-session-message>Hi</cross-session-message>"}}),
         started("<cross-session-message>Hi</cross-session-message>")},
        {"codex", hook("PostToolUse", {{"tool_name", "shell"}, {"tool_input", bashInput}}),
         progress(AgentActivity::working, "/work/app", "s-1", {}, fingerprint("shell", &bashInput))},
        {"codex", hook("SessionEnd"), progress(AgentActivity::ended, "/work/app", "s-1")},
        {"codex", hook("Stop"), std::nullopt},
        {"codex", hook("beforeSubmitPrompt", {{"prompt", "x"}}), std::nullopt},
    });
}

// A stop event ends the session only with the exact status "aborted". Of the roots "work/app",
// "/a\nb" and "/second", the first is relative and the second holds a line break, so "/second" is
// taken. A single element that is not a string rejects the whole list, even after a usable "/one".
// Neither cwd nor session_id serves as a fallback.
TEST(AgentProgress, CursorEvents) {
    check({
        {"cursor", cursorHook("beforeSubmitPrompt", {{"prompt", "Rename it\nplease"}}),
         progress(AgentActivity::started, "/work/app", "c-1", "Rename it")},
        {"cursor", cursorHook("beforeSubmitPrompt", {{"prompt", "<cross-session-message>Hi"}}),
         progress(AgentActivity::started, "/work/app", "c-1", "<cross-session-message>Hi")},
        {"cursor", cursorHook("beforeSubmitPrompt"), progress(AgentActivity::started, "/work/app", "c-1")},
        {"cursor", cursorHook("postToolUse", {{"tool_name", "Shell"}, {"tool_input", bashInput}}),
         progress(AgentActivity::working, "/work/app", "c-1", {}, fingerprint("Shell", &bashInput))},
        {"cursor", cursorHook("sessionEnd"), progress(AgentActivity::ended, "/work/app", "c-1")},
        {"cursor", cursorHook("stop", {{"status", "aborted"}}),
         progress(AgentActivity::ended, "/work/app", "c-1")},
        {"cursor", cursorHook("stop", {{"status", "completed"}}), std::nullopt},
        {"cursor", cursorHook("stop", {{"status", "error"}}), std::nullopt},
        {"cursor", cursorHook("stop", {{"status", "Aborted"}}), std::nullopt},
        {"cursor", cursorHook("stop", {{"status", true}}), std::nullopt},
        {"cursor", cursorHook("stop"), std::nullopt},
        {"cursor", cursorHook("UserPromptSubmit", {{"prompt", "x"}}), std::nullopt},
        {"cursor", cursorHook("SessionEnd"), std::nullopt},
        // The first root that is a usable folder is the agent's folder.
        {"cursor",
         cursorHook("sessionEnd", {{"workspace_roots", Value::array({"work/app", "/a\nb", "/second"})}}),
         progress(AgentActivity::ended, "/second", "c-1")},
        {"cursor", cursorHook("sessionEnd", {{"workspace_roots", Value::array({"relative"})}}), std::nullopt},
        {"cursor", cursorHook("sessionEnd", {{"workspace_roots", Value::array()}}), std::nullopt},
        {"cursor", cursorHook("sessionEnd", {{"workspace_roots", Value::array({"/one", 2})}}), std::nullopt},
        {"cursor", cursorHook("sessionEnd", {{"workspace_roots", "/work/app"}}), std::nullopt},
        {"cursor", hook("sessionEnd", {{"conversation_id", "c-1"}}), std::nullopt},
        {"cursor", cursorHook("sessionEnd", {{"conversation_id", nullptr}, {"session_id", "s-1"}}),
         std::nullopt},
    });
}

// SessionEnd needs no prompt or tool, and the unchanged hook is accepted for both agents, so a
// rejection here comes from the one member that a case changes.
TEST(AgentProgress, InputThatIsNotAnActivityEventGivesNothing) {
    std::vector<Case> cases;
    for (const std::string agent : {"claude", "codex"}) {
        // A null agent_id is refused like a real one, so its presence counts and not its value.
        // The explicit length 9 keeps the bytes after the NUL; without it the string would end at
        // "/work", which is a valid folder.
        for (const Value& extra : std::vector<Value>{
                 {{"agent_id", "sub"}},
                 {{"agent_id", nullptr}},
                 {{"parent_tool_call_id", 7}},
                 {{"cwd", "work/app"}},
                 {{"cwd", ""}},
                 {{"cwd", "/work\napp"}},
                 {{"cwd", "/work\u2028app"}},
                 {{"cwd", std::string("/work\0app", 9)}},
                 {{"cwd", Value::array({"/work/app"})}},
                 {{"session_id", nullptr}},
                 {{"session_id", 12}},
                 {{"session_id", "s.1"}},
                 {{"session_id", std::string(129, 's')}},
                 {{"hook_event_name", nullptr}},
             }) {
            cases.push_back({agent, hook("SessionEnd", extra), std::nullopt});
        }
    }
    cases.push_back({"cursor", cursorHook("sessionEnd", {{"parent_tool_call_id", "t"}}), std::nullopt});
    cases.push_back({"cursor", cursorHook("sessionEnd", {{"agent_id", "sub"}}), std::nullopt});
    // An unknown agent name gives nothing, even for input that Claude and Codex accept.
    cases.push_back({"gemini", hook("SessionEnd"), std::nullopt});
    check(cases);

    // Erasing a member tests its absence, which differs from the null and malformed values above.
    Value withoutSession = hook("SessionEnd");
    withoutSession.erase("session_id");
    Value withoutFolder = hook("SessionEnd");
    withoutFolder.erase("cwd");
    // Malformed text and JSON of the wrong shape must come back as nullopt; an exception leaving
    // parse() would fail the test.
    for (const std::string& text : {std::string("not json"), std::string("[]"), std::string("{}"),
                                    std::string("\"x\""), withoutSession.dump(), withoutFolder.dump()}) {
        EXPECT_EQ(AgentProgress::parse(text, "claude"), std::nullopt) << text;
    }
}

// A valid folder starts with / and holds no NUL or line break, where vertical tab, form feed,
// U+0085, U+2028 and U+2029 count as line breaks too. Tabs, inner spaces and accented letters are
// allowed, and a leading space is not trimmed away.
TEST(AgentProgress, ValidFolder) {
    // The \x0b and \x0c literals are split because a hex escape swallows every hex digit after it,
    // and b is one. The length 4 keeps the NUL and the b in the last string.
    for (const auto& [folder, valid] : std::vector<std::pair<std::string, bool>>{
             {"/", true},
             {"/Users/me/My Project", true},
             {"/a\tb", true},
             {"/caf\u00e9", true},
             {"", false},
             {"relative/path", false},
             {" /leading", false},
             {"/a\nb", false},
             {"/a\rb", false},
             {"/a\x0b"
              "b",
              false},
             {"/a\x0c"
              "b",
              false},
             {"/a\u0085b", false},
             {"/a\u2028b", false},
             {"/a\u2029b", false},
             {std::string("/a\0b", 4), false},
         }) {
        EXPECT_EQ(AgentProgress::validFolder(folder), valid) << folder;
    }
}

}  // namespace
}  // namespace tirvel
