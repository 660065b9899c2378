/*
 * Feeds hook inputs of three agents to the notification code and compares the attention events
 * that come out. The string helpers that check session names, strip relay tags and spot
 * suggestions are tested first, on their own. The interpreters claude, codex and cursor follow;
 * they take raw hook text and return an optional event, where an absent event means no mark and an
 * event with absent members is still a mark. Most tests are tables whose failure message prints
 * the input, so a broken row can be found by its text. Permission requests go through one pair of
 * helpers that builds the hook text from a row and then checks the result against the same row.
 * The tests share no changing state, so their order does not matter.
 */
#include "TirvelControl/AgentInput/AgentNotification.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using AgentNotification::Event;
using Action = AgentPermission::Action;

// In the event tables an absent string member is written this way, while a bare std::nullopt in
// the expected column means that no event comes out at all.
std::optional<std::string> none() {
    return std::nullopt;
}

// Leaves the permission and the tool call at their initial values, so it describes stop and
// notification hooks; permission requests are checked member by member in expectPermission
// instead.
Event event(AttentionKind kind, std::optional<std::string> cwd, std::optional<std::string> message,
            std::optional<std::string> session) {
    Event result;
    result.kind = kind;
    result.cwd = std::move(cwd);
    result.message = std::move(message);
    result.session = std::move(session);
    return result;
}

// ---- identifier ----

TEST(AgentNotificationIdentifier, AcceptsOnlyShortASCIIWords) {
    // The value is JSON rather than a string, because a hook may send a number, null or an array
    // where a session name belongs.
    struct Case {
        json::Value value;
        bool accepted;
    };
    // The two runs of "a" pin the length limit: 128 characters pass and 129 do not. Letters
    // outside ASCII are refused whether they are one code point or a letter with a mark, and so is
    // a no-break space, which is easily taken for a plain one.
    const std::vector<Case> cases = {
        {"abc_DEF-123", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"a b", false},
        {"a.b", false},
        {"a/b", false},
        {"caf\u00e9", false},
        {"cafe\u0301", false},  // a letter with a combining mark
        {"a\u00a0b", false},
        {42, false},
        {nullptr, false},
        {json::Value::array({"abc"}), false},
    };
    for (const auto& c : cases) {
        const auto result = AgentNotification::identifier(&c.value);
        if (c.accepted) {
            // An accepted identifier comes back unchanged. The string is read from the row in this
            // branch alone, since rejected rows also hold values that are not strings.
            EXPECT_EQ(result, c.value.get<std::string>()) << c.value.dump();
        } else {
            EXPECT_EQ(result, std::nullopt) << c.value.dump();
        }
    }
    // A null pointer stands for a member that the hook did not send, which is a different case
    // from the row above whose member is present and holds JSON null.
    EXPECT_EQ(AgentNotification::identifier(nullptr), std::nullopt);
}

// ---- relay tags ----

TEST(AgentNotificationClaudeMessageBody, UnwrapsRelayedMessages) {
    struct Case {
        std::optional<std::string> message;
        std::optional<std::string> body;
    };
    // White space is trimmed only once a relay tag has been recognised, and the trimming then
    // covers Unicode spaces too. A quoted ">" does not end a tag: for from="a>b" a search for the
    // first ">" would leave b">Hi instead of Hi. The tag name must match in full, so the plural
    // form and the one ending in "x" are ordinary text, as is a tag that follows other words.
    const std::vector<Case> cases = {
        {none(), none()},
        {"Hello", "Hello"},
        // Not a relay: returned as it came, white space included.
        {"  Hello\n", "  Hello\n"},
        {"  <cross-session-messages from=\"a\">Hi  ", "  <cross-session-messages from=\"a\">Hi  "},
        {"<cross-session-messagex>Hi", "<cross-session-messagex>Hi"},
        {"Before <cross-session-message>Hi</cross-session-message>",
         "Before <cross-session-message>Hi</cross-session-message>"},
        {"<cross-session-message from=\"a>b\">Hi</cross-session-message>", "Hi"},
        {"<cross-session-message from='a>b' to=\"c\">Hi</cross-session-message>", "Hi"},
        {"\n  <cross-session-message from=\"x\">\n  Hi there \n</cross-session-message>\n\n", "Hi there"},
        {"<cross-session-message\tfrom=\"x\">Hi", "Hi"},
        {"\u2003<cross-session-message>\u00a0Hi\u00a0</cross-session-message>\u2003", "Hi"},
        // Nested and repeated wrappers all go; a closing tag goes only at the very end.
        {"<cross-session-message a=\"1\"><cross-session-message b=\"2\">Hi</cross-session-message>"
         "</cross-session-message>",
         "Hi"},
        {"<cross-session-message>Hi</cross-session-message> and more", "Hi</cross-session-message> and more"},
        // An unterminated opening tag leaves nothing to show.
        {"<cross-session-message from=\"x\" Hi", none()},
        {"<cross-session-message from=\"a>b Hi", none()},
        {"<cross-session-message", none()},
        {"<cross-session-message><cross-session-message", none()},
        // Only the tags.
        {"<cross-session-message></cross-session-message>", none()},
        {"<cross-session-message>  \n ", none()},
    };
    for (const auto& c : cases) {
        // The absent message is printed as a word, so its row can be told from one with empty
        // text.
        EXPECT_EQ(AgentNotification::claudeMessageBody(c.message), c.body) << c.message.value_or("(absent)");
    }
}

// Sizes far beyond a normal message, where unwrapping with one recursive call per tag, or with a
// pattern that backtracks over the tag, could exhaust the stack or a match limit.
TEST(AgentNotificationClaudeMessageBody, LongTagsAndDeepNesting) {
    // Folds an absent body into a visible word, so that the expectations below compare plain
    // strings.
    const auto body = [](const std::string& message) {
        return AgentNotification::claudeMessageBody(message).value_or("(absent)");
    };
    std::string nested;
    for (int i = 0; i < 20000; ++i) {
        nested += "<cross-session-message>";
    }
    // The wrappers have no closing tags here: opening tags are dropped whether or not a partner
    // follows, and with no text behind them nothing is left to show.
    EXPECT_EQ(body(nested + "Hi"), "Hi");
    EXPECT_EQ(body(nested), "(absent)");

    // Tags far longer than a usual one, a quoted ">" and two-byte characters across any cut.
    const std::string longValue = std::string(300, 'a') + ">" + std::string(5000, 'b');
    // The value is 300 + 1 + 5000 = 5301 bytes long and its ">" comes after the first 300, so code
    // that looks at a limited stretch of the tag, or stops at the first ">", gives a wrong body.
    EXPECT_EQ(body("<cross-session-message from=\"" + longValue + "\">Hi</cross-session-message>"), "Hi");
    // Each accented letter takes two bytes in UTF-8, which makes this value 6000 bytes; cutting it
    // at a fixed byte offset could split a character and leave malformed text.
    std::string accents;
    for (int i = 0; i < 3000; ++i) {
        accents += "\u00e9";
    }
    EXPECT_EQ(body("<cross-session-message from='" + accents + "'>Hi"), "Hi");
    // The closing quote is missing, so both ">" characters belong to the value and the tag never
    // ends. The unquoted value of 1048576 letters in the next check has no ">" at all and ends the
    // same way.
    EXPECT_EQ(body("<cross-session-message from=\"" + longValue + ">Hi"), "(absent)");
    EXPECT_EQ(body("<cross-session-message from=" + std::string(1 << 20, 'a')), "(absent)");

    // Malformed UTF-8 matches no pattern, so the message is no relay.
    EXPECT_EQ(body("<cross-session-message>Hi there \xff"), "<cross-session-message>Hi there \xff");
}

// ---- Codex helpers ----

TEST(AgentNotificationCodexSuggestion, RecognisesASingleSuggestionMember) {
    // The value may be a string that holds JSON text or an already decoded JSON value; both forms
    // are judged by the same rules.
    struct Case {
        json::Value value;
        bool suggestion;
    };
    // A suggestion is an object with exactly one member. Under "suggestion" a string, null and a
    // number all pass, but "suggestions" must hold an array, so {"suggestions":"a"} and
    // {"suggestions":{"a":1}} fail. The name is case-sensitive, a second member makes the text an
    // ordinary message, and white space around the JSON is ignored.
    const std::vector<Case> cases = {
        {R"({"suggestion":"Run the tests"})", true},
        {" \n{\"suggestion\": null}\t", true},
        {R"({"suggestions":[]})", true},
        {R"({"suggestions":[{"text":"a"}]})", true},
        {R"({"suggestion":"a","other":1})", false},
        {R"({"suggestions":"a"})", false},
        {R"({"Suggestion":"a"})", false},
        {R"([{"suggestion":"a"}])", false},
        {R"({"suggestion":"a")", false},
        {"{}", false},
        {"Done: the suggestion is to run the tests.", false},
        {"", false},
        {json::Value::parse(R"({"suggestion":1})"), true},
        {json::Value::parse(R"({"suggestions":[1,2]})"), true},
        {json::Value::parse(R"({"suggestions":{"a":1}})"), false},
        {json::Value::parse(R"({"suggestion":1,"b":2})"), false},
        {json::Value::object(), false},
        {json::Value::array({json::Value::parse(R"({"suggestion":1})")}), false},
        {7, false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::isCodexSuggestion(&c.value), c.suggestion) << c.value.dump();
    }
    // A hook without a last message passes a null pointer, which must count as no suggestion so
    // that the stop still gives a mark.
    EXPECT_FALSE(AgentNotification::isCodexSuggestion(nullptr));
}

// A prompt that opens with the reply tag answers an earlier question and is no new task, so its
// body is absent.
TEST(AgentNotificationCodexTaskBody, DropsQuestionReplies) {
    struct Case {
        std::optional<std::string> prompt;
        std::optional<std::string> body;
    };
    // White space before the tag is skipped, and the tag needs neither its ">" nor a closing tag
    // to be recognised. Its name must end there, though: the form ending in "x" is kept. A prompt
    // that is kept comes back untrimmed, and an empty prompt stays empty instead of becoming
    // absent.
    const std::vector<Case> cases = {
        {none(), none()},
        {"\n\n  <send_user_message_question_reply>yes", none()},
        {"<send_user_message_question_reply id=\"1\">yes</send_user_message_question_reply>", none()},
        {"<send_user_message_question_reply\nid=\"1\">", none()},
        {"  <send_user_message_question_reply  ", none()},
        {"<send_user_message_question_replyx>yes", "<send_user_message_question_replyx>yes"},
        {"Answer: <send_user_message_question_reply>", "Answer: <send_user_message_question_reply>"},
        {"  Fix the build\n", "  Fix the build\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::codexTaskBody(c.prompt), c.body) << c.prompt.value_or("(absent)");
    }
}

// ---- inputs that give nothing, for every interpreter ----

TEST(AgentNotificationInterpreters, IgnoreInputTheyDoNotHandle) {
    // The list serves three interpreters with different rules, so a row may fail for different
    // reasons. The lower-case "stop" is an unknown name to claude and codex, while cursor knows
    // the name but finds no status and no workspace roots. Other rows are broken JSON, JSON that
    // is not an object, or well-formed events that call for no mark.
    const std::vector<std::string> inputs = {
        "",
        "not json",
        "[]",
        R"(["hook_event_name","Stop"])",
        "\"Stop\"",
        "{}",
        R"({"hook_event_name":"Stop")",
        R"({"hook_event_name":7,"cwd":"/w"})",
        R"({"cwd":"/w","session_id":"s"})",
        R"({"hook_event_name":"UserPromptSubmit","cwd":"/w","session_id":"s","prompt":"Hi"})",
        R"({"hook_event_name":"SessionStart","cwd":"/w"})",
        R"({"hook_event_name":"stop","cwd":"/w"})",
        R"({"hook_event_name":"Notification","notification_type":"auth_success","message":"Hi"})",
        R"({"hook_event_name":"Notification","notification_type":"PERMISSION_PROMPT"})",
        // Invalid UTF-8 is not JSON.
        "{\"hook_event_name\":\"Stop\",\"last_assistant_message\":\"\xff\"}",
    };
    // The codex interpreter asks this callback about a transcript path; false means that the
    // request was not reviewed automatically and the user still has to see it.
    const auto neverReviewed = [](const std::string&) { return false; };
    for (const auto& input : inputs) {
        EXPECT_EQ(AgentNotification::claude(input), std::nullopt) << input;
        EXPECT_EQ(AgentNotification::codex(input, neverReviewed), std::nullopt) << input;
        EXPECT_EQ(AgentNotification::cursor(input), std::nullopt) << input;
    }
}

// ---- Claude ----

TEST(AgentNotificationClaude, StopAndNotificationEvents) {
    struct Case {
        std::string input;
        std::optional<Event> expected;
    };
    const auto done = AttentionKind::done;
    const auto needsInput = AttentionKind::needsInput;
    // A finished turn gives a mark even when its message is empty, mistyped or an unterminated
    // relay tag; just the message is lost. Markdown is flattened to one line: the heading "Result"
    // goes, the list and bold signs go, and the two items join as "Fixed the bug More". A
    // notification whose type is missing or not a string counts as a need for input, while
    // "agent_completed" turns it into a finished mark.
    const std::vector<Case> cases = {
        {R"({"hook_event_name":"Stop","cwd":"/w","session_id":"s-1"})", event(done, "/w", none(), "s-1")},
        {R"({"hook_event_name":"Stop","last_assistant_message":"All done."})",
         event(done, none(), "All done.", none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":"## Result\n- **Fixed** the bug\n- More"})",
         event(done, none(), "Fixed the bug More", none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":"<cross-session-message from=\"a>b\">Hi</cross-session-message>"})",
         event(done, none(), "Hi", none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":"<cross-session-message from=\"x\" Hi"})",
         event(done, none(), none(), none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":""})", event(done, none(), none(), none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":{"text":"Hi"}})",
         event(done, none(), none(), none())},
        // A mistyped folder or session is left out; the event stays.
        {R"({"hook_event_name":"Stop","cwd":7,"session_id":42})", event(done, none(), none(), none())},
        {R"({"hook_event_name":"Stop","cwd":"relative","session_id":"a.b"})",
         event(done, "relative", none(), none())},
        {R"({"hook_event_name":"Notification","message":"Claude needs your permission","cwd":"/w"})",
         event(needsInput, "/w", "Claude needs your permission", none())},
        {R"({"hook_event_name":"Notification","notification_type":7,"message":"Waiting"})",
         event(needsInput, none(), "Waiting", none())},
        {R"({"hook_event_name":"Notification","notification_type":"agent_completed","message":"Finished"})",
         event(done, none(), "Finished", none())},
        {R"({"hook_event_name":"Notification","notification_type":"idle_prompt"})",
         event(needsInput, none(), none(), none())},
        {R"({"hook_event_name":"Notification","notification_type":"elicitation_dialog","message":"<cross-session-message>Pick one</cross-session-message>"})",
         event(needsInput, none(), "Pick one", none())},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::claude(c.input), c.expected) << c.input;
    }
    // With no message in the input, the kind depends on the type alone. Matching is exact: the
    // upper-case spelling of the first type is among the ignored inputs above.
    for (const char* type : {"permission_prompt", "idle_prompt", "elicitation_dialog",
                             "elicitation_url_dialog", "agent_needs_input"}) {
        const std::string input =
            std::string(R"({"hook_event_name":"Notification","notification_type":")") + type + "\"}";
        EXPECT_EQ(AgentNotification::claude(input), event(needsInput, none(), none(), none())) << type;
    }
}

// Applies the identifier rule through a whole hook: a session that is too long or has a space
// costs the session member, not the mark.
TEST(AgentNotificationClaude, SessionIdentifierLimits) {
    // The session is pasted into the JSON without escaping, so a value with a quote or a backslash
    // would break the input and yield no event.
    const auto stopWith = [](const std::string& session) {
        return R"({"hook_event_name":"Stop","session_id":")" + session + "\"}";
    };
    EXPECT_EQ(AgentNotification::claude(stopWith(std::string(128, 'x')))->session, std::string(128, 'x'));
    EXPECT_EQ(AgentNotification::claude(stopWith(std::string(129, 'x')))->session, std::nullopt);
    EXPECT_EQ(AgentNotification::claude(stopWith("two words"))->session, std::nullopt);
}

// One permission request and what it should become. Without an action the event must carry no
// permission, and the subject is then not compared.
struct PermissionCase {
    std::string toolName;   // empty: no "tool_name"
    std::string toolInput;  // empty: no "tool_input"
    std::string message;
    std::optional<Action> action;
    std::string subject;
};

// The folder "/w/app" and the session "s1" are fixed here and expected again in expectPermission,
// so the two functions must change together.
std::string permissionInput(const PermissionCase& c) {
    std::string input = R"({"hook_event_name":"PermissionRequest","cwd":"/w/app","session_id":"s1")";
    if (!c.toolName.empty()) {
        input += R"(,"tool_name":")" + c.toolName + "\"";
    }
    if (!c.toolInput.empty()) {
        // The tool input is pasted as raw JSON, unlike the quoted tool name, which lets a row pass
        // an object, a bare string or anything else a hook might send.
        input += R"(,"tool_input":)" + c.toolInput;
    }
    return input + "}";
}

// A failed ASSERT leaves this function but not the caller's loop, so later rows are still checked;
// it also keeps an empty optional from being read below.
void expectPermission(const std::optional<Event>& result, const PermissionCase& c, const std::string& input) {
    ASSERT_TRUE(result.has_value()) << input;
    EXPECT_EQ(result->kind, AttentionKind::needsInput) << input;
    EXPECT_EQ(result->cwd, "/w/app") << input;
    EXPECT_EQ(result->session, "s1") << input;
    EXPECT_EQ(result->message, c.message) << input;
    if (c.action) {
        ASSERT_TRUE(result->permission.has_value()) << input;
        EXPECT_EQ(result->permission->action, *c.action) << input;
        EXPECT_EQ(result->permission->subject, c.subject) << input;
        EXPECT_EQ(result->permission->folder, "/w/app") << input;
    } else {
        // The mark and its wording remain, but there is no permission that could be answered from
        // outside the agent.
        EXPECT_EQ(result->permission, std::nullopt) << input;
    }
    // The identity hashes the raw tool input, so a progress report of the same call matches it.
    const auto raw = json::parseObject(input);
    // The expected value comes from the same fingerprint function, so this fixes which name and
    // input are hashed, not the hash itself. It is compared for rows without a permission too.
    EXPECT_EQ(result->toolCall, AgentPermission::fingerprint(c.toolName, json::member(*raw, "tool_input")))
        << input;
}

// Shared by both permission tables, because claude turns this question into a permission while
// codex gives a plain mark for it.
const char* const questionInput =
    R"({"questions":[{"question":"Which database?","header":"DB","multiSelect":false,)"
    R"("options":[{"label":"SQLite","description":"small"},{"label":"Postgres"}]}]})";
// The raw string keeps "\n" as a JSON escape, which becomes a line break on decoding; the heading
// on the first line supplies the subject "Add caching".
const char* const planInput = R"({"plan":"# Add caching\n\n1. Measure\n2. Cache"})";

TEST(AgentNotificationClaude, PermissionRequests) {
    // The subject is the short text worth judging: the first line of a command ("ls -la" without
    // "pwd"), an argument list joined by spaces, the last part of a file path, or the two names in
    // an "mcp__" tool. When none can be found, the wording falls back to the tool's name and no
    // permission is made. A command without a tool name is still quoted in the wording, but gives
    // no permission either.
    const std::vector<PermissionCase> cases = {
        {"Bash", R"({"command":"ls -la\npwd"})", "Needs your approval: ls -la", Action::run, "ls -la"},
        {"Bash", R"({"command":["git","status"]})", "Needs your approval: git status", Action::run,
         "git status"},
        {"Bash", R"({"command":"  \n"})", "Needs your approval for Bash", std::nullopt, ""},
        {"Bash", R"({"command":7})", "Needs your approval for Bash", std::nullopt, ""},
        {"Edit", R"({"file_path":"/w/app/src/main.cpp","old_string":"a","new_string":"b"})",
         "Needs your approval: Edit main.cpp", Action::edit, "main.cpp"},
        {"Write", R"({"file_path":"/w/app/notes.md","content":"x"})", "Needs your approval: Write notes.md",
         Action::write, "notes.md"},
        {"WebSearch", R"({"query":"pcre2 lookahead"})", "Needs your approval: Search pcre2 lookahead",
         Action::search, "pcre2 lookahead"},
        {"mcp__github__create_issue", R"({"title":"Bug"})",
         "Needs your approval: Use github \u00b7 create_issue", Action::tool, "github \u00b7 create_issue"},
        // A tool input that is not an object is read as an empty one; its raw value has no identity.
        {"Bash", R"("ls")", "Needs your approval for Bash", std::nullopt, ""},
        {"", R"({"command":"make"})", "Needs your approval: make", std::nullopt, ""},
        {"", "", "Needs your approval", std::nullopt, ""},
        {"AskUserQuestion", questionInput, "Asks you a question", Action::ask, "Which database?"},
        {"AskUserQuestion", R"({"questions":[]})", "Asks you a question", std::nullopt, ""},
        {"ExitPlanMode", planInput, "Waits for you to approve its plan", Action::plan, "Add caching"},
        {"ExitPlanMode", R"({"plan":7})", "Waits for you to approve its plan", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::string input = permissionInput(c);
        expectPermission(AgentNotification::claude(input), c, input);
    }
}

// Calls the wording function directly with a decoded object, without the hook name, folder and
// session that an interpreter would need.
TEST(AgentNotificationApproval, FallbackWording) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Empty lines before the command are skipped and the line found is trimmed, so "\n\n  npm test
    // \nnpm run lint" gives "npm test". An argument list must be non-empty and hold nothing but
    // strings: ["make",1] is dropped whole instead of being shown as "make". An empty or mistyped
    // tool name leaves the bare sentence.
    const std::vector<Case> cases = {
        {R"({"tool_name":"Bash","tool_input":{"command":"\n\n  npm test  \nnpm run lint"}})",
         "Needs your approval: npm test"},
        {R"({"tool_name":"Bash","tool_input":{"command":["npm","test"]}})", "Needs your approval: npm test"},
        // A first line of blanks is not skipped for a later one.
        {R"({"tool_name":"Bash","tool_input":{"command":"   \nmake"}})", "Needs your approval for Bash"},
        {R"({"tool_name":"Bash","tool_input":{"command":["make",1]}})", "Needs your approval for Bash"},
        {R"({"tool_name":"Bash","tool_input":{"command":[]}})", "Needs your approval for Bash"},
        {R"({"tool_name":"Bash","tool_input":"make"})", "Needs your approval for Bash"},
        {R"({"tool_name":"","tool_input":{}})", "Needs your approval"},
        {R"({"tool_name":5})", "Needs your approval"},
        {"{}", "Needs your approval"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::approval(json::Value::parse(c.input)), c.expected) << c.input;
    }
}

// ---- Codex ----

TEST(AgentNotificationCodex, StopEvents) {
    struct Case {
        std::string input;
        std::optional<Event> expected;
    };
    const auto done = AttentionKind::done;
    // A message that is just a suggestion suppresses the event altogether, whether it arrives as
    // JSON text or as an object. With the extra member "why" it is ordinary text and is shown as
    // it stands. An object that is no suggestion still gives the mark, but has no text to show.
    // Notifications are ignored here, though claude accepts them.
    const std::vector<Case> cases = {
        {R"({"hook_event_name":"Stop","cwd":"/w","session_id":"t-9"})", event(done, "/w", none(), "t-9")},
        {R"({"hook_event_name":"Stop","last_assistant_message":"**Done**: tests pass"})",
         event(done, none(), "Done: tests pass", none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":"{\"suggestion\":\"Run it\"}"})",
         std::nullopt},
        {R"({"hook_event_name":"Stop","last_assistant_message":"{\"suggestion\":\"Run it\",\"why\":1}"})",
         event(done, none(), R"({"suggestion":"Run it","why":1})", none())},
        {R"({"hook_event_name":"Stop","last_assistant_message":{"suggestions":["a"]}})", std::nullopt},
        {R"({"hook_event_name":"Stop","last_assistant_message":{"suggestions":"a"}})",
         event(done, none(), none(), none())},
        // Codex's messages are shown as they are; only Claude relays between sessions.
        {R"({"hook_event_name":"Stop","last_assistant_message":"<cross-session-message>Hi</cross-session-message>"})",
         event(done, none(), "<cross-session-message>Hi</cross-session-message>", none())},
        {R"({"hook_event_name":"Notification","message":"Hi"})", std::nullopt},
        {R"({"hook_event_name":"SessionEnd","cwd":"relative"})", std::nullopt},
    };
    const auto neverReviewed = [](const std::string&) { return false; };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::codex(c.input, neverReviewed), c.expected) << c.input;
    }
}

// Follows one request through both answers of the callback, then covers requests that give no
// transcript to ask about.
TEST(AgentNotificationCodex, PermissionRequestsAskTheTranscriptFirst) {
    std::vector<std::string> asked;
    bool reviewed = true;
    // Captures by reference, so the test can change the answer between calls and see which paths
    // were asked about.
    const auto autoReviewed = [&](const std::string& path) {
        asked.push_back(path);
        return reviewed;
    };
    const std::string withTranscript =
        R"({"hook_event_name":"PermissionRequest","cwd":"/w","transcript_path":"/t/rollout.jsonl",)"
        R"("tool_name":"Bash","tool_input":{"command":"cargo build"}})";
    // A request that was reviewed automatically needs no person, so it must leave no mark.
    EXPECT_EQ(AgentNotification::codex(withTranscript, autoReviewed), std::nullopt);
    EXPECT_EQ(asked, std::vector<std::string>{"/t/rollout.jsonl"});

    reviewed = false;
    const auto event = AgentNotification::codex(withTranscript, autoReviewed);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->message, "Needs your approval: cargo build");
    ASSERT_TRUE(event->permission.has_value());
    EXPECT_EQ(event->permission->action, Action::run);
    // The second call asked again: the first answer is not remembered for the path, which matters
    // because the result can change.
    EXPECT_EQ(asked.size(), 2u);

    // Set back to true on purpose: if the callback were consulted for the inputs below, their
    // events would disappear and the test would fail.
    reviewed = true;
    asked.clear();
    for (
        const std::string input : {
            R"({"hook_event_name":"PermissionRequest","cwd":"/w","tool_name":"Bash","tool_input":{"command":"ls"}})",
            R"({"hook_event_name":"PermissionRequest","transcript_path":7,"tool_name":"Bash","tool_input":{"command":"ls"}})",
        }) {
        const auto result = AgentNotification::codex(input, autoReviewed);
        ASSERT_TRUE(result.has_value()) << input;
        EXPECT_EQ(result->message, "Needs your approval: ls") << input;
        EXPECT_TRUE(result->permission.has_value()) << input;
    }
    // Neither a missing path nor a numeric one may reach the callback, and in both cases the
    // request is shown to the user.
    EXPECT_TRUE(asked.empty());
}

// The question and the plan are the same inputs that give claude an ask and a plan action; here
// they keep their wording but carry no permission. A patch does carry one, with its file name
// taken from the "Add File" line inside the command and the action edit even though the file is
// new.
TEST(AgentNotificationCodex, QuestionsAndPlansAreOrdinaryMarks) {
    const auto neverReviewed = [](const std::string&) { return false; };
    const std::vector<PermissionCase> cases = {
        {"AskUserQuestion", questionInput, "Asks you a question", std::nullopt, ""},
        {"ExitPlanMode", planInput, "Waits for you to approve its plan", std::nullopt, ""},
        {"apply_patch", R"({"command":"*** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch"})",
         "Needs your approval: Edit a.txt", Action::edit, "a.txt"},
    };
    for (const auto& c : cases) {
        const std::string input = permissionInput(c);
        expectPermission(AgentNotification::codex(input, neverReviewed), c, input);
    }
}

// ---- Cursor ----

TEST(AgentNotificationCursor, StopStatuses) {
    struct Case {
        std::string input;
        std::optional<Event> expected;
    };
    const auto done = AttentionKind::done;
    const auto needsInput = AttentionKind::needsInput;
    // The folder is the first usable workspace root: absolute, with no line break, NUL or Unicode
    // line separator, so ["rel","/w/b"] gives "/w/b". Without one there is no event, and "cwd" is
    // no substitute. One entry that is not a string spoils the list, so ["/w",1] gives nothing
    // despite its good first root. "completed" gives a finished mark and "error" a need for input
    // with a fixed message; other statuses give none. A bad conversation id costs only the
    // session.
    const std::vector<Case> cases = {
        {R"({"hook_event_name":"stop","status":"completed","conversation_id":"c-1","workspace_roots":["rel","/w/b"]})",
         event(done, "/w/b", none(), "c-1")},
        {R"({"hook_event_name":"stop","status":"error","workspace_roots":["/w"]})",
         event(needsInput, "/w", "Stopped with an error", none())},
        {R"({"hook_event_name":"stop","status":"completed","conversation_id":"c 1","workspace_roots":["/w"]})",
         event(done, "/w", none(), none())},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":["/a\nb","/a\u0000b","/c"]})",
         event(done, "/c", none(), none())},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":["/a\u2028b","/d"]})",
         event(done, "/d", none(), none())},
        {R"({"hook_event_name":"stop","status":"aborted","conversation_id":"c-1","workspace_roots":["/w"]})",
         std::nullopt},
        {R"({"hook_event_name":"stop","status":"Completed","workspace_roots":["/w"]})", std::nullopt},
        {R"({"hook_event_name":"stop","status":1,"workspace_roots":["/w"]})", std::nullopt},
        {R"({"hook_event_name":"stop","workspace_roots":["/w"]})", std::nullopt},
        {R"({"hook_event_name":"Stop","status":"completed","workspace_roots":["/w"]})", std::nullopt},
        {R"({"hook_event_name":"afterFileEdit","status":"completed","workspace_roots":["/w"]})",
         std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":["/a\nb"]})", std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":["rel"]})", std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":[]})", std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":["/w",1]})", std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","workspace_roots":"/w"})", std::nullopt},
        {R"({"hook_event_name":"stop","status":"completed","cwd":"/w"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentNotification::cursor(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace tirvel
