/*
 * Runs ControlCommandLine::notify against stubbed inputs and compares the Parsed value it returns
 * with one built by hand. Without --agent, or with an unknown agent plus a --kind, the result is a
 * mark made from the options and the current directory, and standard input stays unread. With a
 * known agent the hook input is read once and decides the outcome: a mark, an activity report, a
 * permission request with a reply context, or nothing. Environment variables then add the pane or
 * rewrite folders. NotifyInputs supplies the callbacks and records their use, so a test can check
 * what was read as well as what came out.
 */
#include "TirvelControl/Tool/ControlCommandLine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tirvel {
namespace {

using ControlCommandLine::Parsed;
using Flags = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

// Both identifiers are upper case because the pane test compares them with text() character for
// character.
constexpr const char* tabID = "0F8E6A4C-1B2D-4E3F-8A9B-0C1D2E3F4A5B";
constexpr const char* paneID = "A1B2C3D4-E5F6-4789-ABCD-EF0123456789";

// The pass-through inputs of one run, with counters for what notify asked of them.
class NotifyInputs {
public:
    // Leaving the argument out makes the standard input callback return nullopt, which differs
    // from passing an empty string: that arrives as input holding no bytes.
    explicit NotifyInputs(std::optional<std::string> hookInput = std::nullopt)
        : hookInput_(std::move(hookInput)) {}

    // Builds fresh Inputs for each call, so a test may change environment or reviewed between two
    // calls on the same object and the second call sees the change. The hook input can be read
    // again in each call, while reads and transcripts keep adding up. The callbacks capture this,
    // so they are valid only as long as the object is.
    Parsed notify(const Flags& flags, const Words& positional = {}) {
        ControlCommandLine::Inputs inputs;
        // The count goes up before the input is looked at, so an attempt that finds no input is
        // counted too.
        inputs.standardInput = [this]() -> std::optional<files::Bytes> {
            ++reads;
            return hookInput_ ? std::optional(files::Bytes(*hookInput_)) : std::nullopt;
        };
        inputs.currentDirectory = "/Users/me/here";
        // The same number is set in mark(); change both together or the comparisons of whole
        // requests fail.
        inputs.parentProcess = [] { return std::optional<std::int32_t>(4242); };
        // The answer depends on reviewed alone, not on the path, which is only recorded for the
        // test to check.
        inputs.autoReviewed = [this](const std::string& path) {
            transcripts.push_back(path);
            return reviewed;
        };
        inputs.environment = environment;
        return ControlCommandLine::notify(flags, positional, inputs);
    }

    int reads = 0;
    bool reviewed = false;
    std::vector<std::string> transcripts;
    std::map<std::string, std::string> environment{{"HOME", "/Users/me"}};

private:
    std::optional<std::string> hookInput_;
};

// Builds the expected request with just the fields that a mark has in common. Message and session
// stay at their defaults, so a test must set them itself when the input or the options provide
// them.
ControlRequest mark(std::string agent, std::string cwd, AttentionKind kind) {
    ControlRequest request;
    request.command = ControlRequest::Command::notify;
    request.agent = std::move(agent);
    request.cwd = std::move(cwd);
    request.kind = kind;
    request.process = 4242;
    return request;
}

const std::string claudeStop =
    R"({"hook_event_name":"Stop","cwd":"/w/app","session_id":"s-1","last_assistant_message":"All done."})";
// In a raw string the \n stays a backslash and an n, so it is the JSON parser that turns it into a
// line feed. The prompt therefore has two lines, which lets a test see that the task is cut to the
// first.
const std::string claudePrompt =
    R"({"hook_event_name":"UserPromptSubmit","cwd":"/w/app","session_id":"s-1","prompt":"Fix the build\nplease"})";

// With no flags at all the agent is the word "agent", the folder is the current directory and the
// kind is needsInput.
TEST(Notify, ByHandMarksTheCurrentFolder) {
    NotifyInputs inputs;
    EXPECT_EQ(inputs.notify({}), Parsed::run(mark("agent", "/Users/me/here", AttentionKind::needsInput),
                                             ControlCommandLine::Format::text));

    auto expected = mark("agent", "/w/other", AttentionKind::done);
    expected.message = "Tests pass";
    EXPECT_EQ(inputs.notify({{"--kind", "done"}, {"--cwd", "/w/other"}, {"--message", "Tests pass"}}),
              Parsed::run(expected, ControlCommandLine::Format::text));

    // Spelling out needs-input gives the same kind as leaving --kind out.
    expected = mark("agent", "/Users/me/here", AttentionKind::needsInput);
    expected.message = "";
    EXPECT_EQ(inputs.notify({{"--kind", "needs-input"}, {"--message", ""}}),
              Parsed::run(expected, ControlCommandLine::Format::text));
    // The count covers all three calls above: without --agent, standard input is not touched.
    EXPECT_EQ(inputs.reads, 0);
}

TEST(Notify, FillsTheCmuxPaneFromTheEnvironment) {
    NotifyInputs inputs;
    inputs.environment["CMUX_WORKSPACE_ID"] = tabID;
    inputs.environment["CMUX_SURFACE_ID"] = paneID;
    const auto parsed = inputs.notify({});
    // The run case is asserted, not just expected, because the lines below dereference the
    // request.
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    ASSERT_TRUE(parsed.request->cmux.has_value());
    EXPECT_EQ(parsed.request->cmux->tab.text(), tabID);
    EXPECT_EQ(parsed.request->cmux->pane.text(), paneID);
    EXPECT_EQ(parsed.request->process, 4242);

    // The pane needs both variables. With only the workspace left, the request carries no pane at
    // all instead of half of one.
    inputs.environment.erase("CMUX_SURFACE_ID");
    EXPECT_EQ(inputs.notify({}).request->cmux, std::nullopt);
}

TEST(Notify, UsageErrors) {
    struct Case {
        Flags flags;
        Words positional;
        std::string message;
    };
    // The rows with stray words also fix the order of the checks. An unknown agent without --kind
    // is reported before the words are, but once --kind is given that agent is acceptable and the
    // words become the error. Values are matched in exact case for --kind, so Done is refused, and
    // each message repeats the value as it was typed.
    const std::vector<Case> cases = {
        {{}, {"here"}, "notify takes options only."},
        {{{"--kind", "done"}}, {"here"}, "notify takes options only."},
        {{{"--agent", "gemini"}}, {}, "Unknown agent gemini: use claude, codex or cursor, or give --kind."},
        {{{"--agent", "Gemini"}},
         {"word"},
         "Unknown agent Gemini: use claude, codex or cursor, or give --kind."},
        {{{"--agent", ""}}, {}, "Unknown agent : use claude, codex or cursor, or give --kind."},
        {{{"--agent", "gemini"}, {"--kind", "done"}}, {"word"}, "notify takes options only."},
        {{{"--kind", "Done"}}, {}, "--kind is needs-input or done, not Done."},
        {{{"--kind", ""}}, {}, "--kind is needs-input or done, not ."},
        {{{"--agent", "gemini"}, {"--kind", "later"}}, {}, "--kind is needs-input or done, not later."},
    };
    // Valid hook input is on offer in each run, so a count of zero shows that the command line was
    // refused before the input was consulted.
    for (const auto& c : cases) {
        NotifyInputs inputs(claudeStop);
        EXPECT_EQ(inputs.notify(c.flags, c.positional), Parsed::usage(c.message)) << c.message;
        EXPECT_EQ(inputs.reads, 0) << c.message;
    }
}

TEST(Notify, AnotherAgentWithAKindReadsNoInput) {
    // The hook input names /w/app, yet the mark expected below has the current directory: for an
    // agent notify does not know, the input has no influence.
    NotifyInputs inputs(claudeStop);
    EXPECT_EQ(
        inputs.notify({{"--agent", "gemini"}, {"--kind", "done"}}),
        Parsed::run(mark("gemini", "/Users/me/here", AttentionKind::done), ControlCommandLine::Format::text));
    EXPECT_EQ(inputs.reads, 0);
}

TEST(Notify, AgentMarkFromHookInput) {
    // The Stop event becomes a done mark, with its folder, last message and session taken from the
    // JSON.
    NotifyInputs inputs(claudeStop);
    auto expected = mark("Claude", "/w/app", AttentionKind::done);
    expected.message = "All done.";
    expected.session = "s-1";
    // The name is matched in any case but sent as given; words after the options are ignored.
    EXPECT_EQ(inputs.notify({{"--agent", "Claude"}}, {"ignored"}),
              Parsed::run(expected, ControlCommandLine::Format::text));
    EXPECT_EQ(inputs.reads, 1);

    // The options win over what the hook input says.
    expected.agent = "claude";
    // Each of these values differs from the hook input, so a value that slipped through would
    // show. The session stays s-1, since none of the options given replaces it.
    expected.kind = AttentionKind::needsInput;
    expected.cwd = "/elsewhere";
    expected.message = "Look";
    EXPECT_EQ(inputs.notify({{"--agent", "claude"},
                             {"--kind", "needs-input"},
                             {"--cwd", "/elsewhere"},
                             {"--message", "Look"}}),
              Parsed::run(expected, ControlCommandLine::Format::text));
}

TEST(Notify, ActivityRequest) {
    NotifyInputs inputs(claudePrompt);
    // Not built with mark(), because that would set a kind and this request must have none.
    ControlRequest expected;
    expected.command = ControlRequest::Command::notify;
    expected.agent = "CLAUDE";
    expected.cwd = "/w/app";
    expected.session = "s-1";
    expected.process = 4242;
    expected.activity = AgentActivity::started;
    expected.task = "Fix the build";
    // An activity report carries no kind or message, so a bad --kind does not stop it.
    EXPECT_EQ(inputs.notify({{"--agent", "CLAUDE"}, {"--kind", "bad"}, {"--message", "x"}}),
              Parsed::run(expected, ControlCommandLine::Format::text));

    // Of the mark options only --cwd affects an activity report; the other expected fields stay as
    // they were.
    expected.cwd = "/given";
    EXPECT_EQ(inputs.notify({{"--agent", "CLAUDE"}, {"--cwd", "/given"}}),
              Parsed::run(expected, ControlCommandLine::Format::text));
}

TEST(Notify, ABadKindOnlyMattersForAMark) {
    // A Stop event makes a mark, which needs a kind, so the bad value is reported. For a known
    // agent this can only be decided after the event has been read.
    EXPECT_EQ(NotifyInputs(claudeStop).notify({{"--agent", "claude"}, {"--kind", "bad"}}),
              Parsed::usage("--kind is needs-input or done, not bad."));
    // SessionStart leads to no request here, and the same bad value passes without an error.
    EXPECT_EQ(NotifyInputs(R"({"hook_event_name":"SessionStart","cwd":"/w"})")
                  .notify({{"--agent", "claude"}, {"--kind", "bad"}}),
              Parsed::nothing());
}

// Runs five unusable inputs for three agents. The valid --kind shows that, for a known agent, an
// option cannot make up for input that says nothing; the same option with an unknown agent does
// produce a mark.
TEST(Notify, InputThatMeansNothingSendsNothing) {
    const std::vector<std::optional<std::string>> inputs = {
        std::nullopt,  // standard input is a terminal
        "",           "not json", "[1,2]", R"({"hook_event_name":"Bogus","cwd":"/w","session_id":"s"})",
    };
    for (const auto& hookInput : inputs) {
        for (const char* agent : {"claude", "codex", "cursor"}) {
            NotifyInputs notifyInputs(hookInput);
            EXPECT_EQ(notifyInputs.notify({{"--agent", agent}, {"--kind", "done"}}), Parsed::nothing())
                << agent << " " << hookInput.value_or("(terminal)");
            EXPECT_EQ(notifyInputs.reads, 1);
        }
    }
}

TEST(Notify, PermissionRequestCarriesTheDescription) {
    // The two raw strings join into one JSON object; the comma that separates their fields is at
    // the end of the first.
    NotifyInputs inputs(R"({"hook_event_name":"PermissionRequest","cwd":"/w","session_id":"s",)"
                        R"("tool_name":"Bash","tool_input":{"command":"make test"}})");
    const auto parsed = inputs.notify({{"--agent", "claude"}});
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    const auto& request = *parsed.request;
    EXPECT_EQ(request.kind, AttentionKind::needsInput);
    EXPECT_EQ(request.message, "Needs your approval: make test");
    ASSERT_TRUE(request.permission.has_value());
    // The Bash tool maps to the run action, and its command serves both as the subject and as the
    // end of the message.
    EXPECT_EQ(request.permission->action, AgentPermission::Action::run);
    EXPECT_EQ(request.permission->subject, "make test");
    EXPECT_TRUE(request.toolCall.has_value());
}

// The reply is made from the same reading of the hook input as the request: a question or a plan
// keeps its tool input as the agent sent it, although the interpreters have read that input since.
TEST(Notify, PermissionRequestKeepsWhatItsReplyNeeds) {
    using Kind = HookReply::Context::Kind;
    // The second piece needs the json delimiter: its text contains a closing parenthesis followed
    // by a quote, after Recommended, which would end a plain raw string there.
    const std::string questions =
        R"({"questions":[{"question":"Deploy to /srv?","header":"Go","multiSelect":false,)"
        R"json("options":[{"label":"Yes (Recommended)","description":"now"},{"label":"No"}]}],)json"
        R"("answers":{"old":"x"}})";
    // The extra array mixes an integer, a fraction and a null, so the comparison covers more than
    // the plan text.
    const std::string plan = R"({"plan":"# Plan\n\n1. Edit `/w/a.txt`\n2. **Test**","extra":[1,2.5,null]})";
    struct Case {
        const char* agent;
        const char* tool;
        std::string toolInput;
        Kind kind;
        bool keepsInput;
    };
    // The tool picks the kind: a question or a plan keeps its input, any other tool listed here is
    // a plain decision without it. The capitalised agent in the fourth row must reach the reply
    // context as typed.
    const Case cases[] = {
        {"claude", "Bash", R"({"command":"make test"})", Kind::decision, false},
        {"codex", "Bash", R"({"command":"make test"})", Kind::decision, false},
        {"claude", "Write", R"({"file_path":"/w/a.txt","content":"x"})", Kind::decision, false},
        {"Claude", "AskUserQuestion", questions, Kind::question, true},
        {"claude", "ExitPlanMode", plan, Kind::plan, true},
    };
    for (const Case& test : cases) {
        // The explicit std::string comes first so that each + joins strings; two character
        // pointers cannot be added.
        NotifyInputs inputs(
            std::string(R"({"hook_event_name":"PermissionRequest","cwd":"/w","session_id":"s",)") +
            R"("tool_name":")" + test.tool + R"(","tool_input":)" + test.toolInput + "}");
        const auto parsed = inputs.notify({{"--agent", test.agent}});
        ASSERT_EQ(parsed.kind, Parsed::Case::run) << test.tool;
        ASSERT_TRUE(parsed.request->permission.has_value()) << test.tool;
        EXPECT_EQ(inputs.reads, 1) << test.tool;
        HookReply::Context expected{test.kind, test.agent, std::nullopt};
        if (test.keepsInput) {
            expected.toolInput = json::parse(test.toolInput);
        }
        EXPECT_EQ(parsed.reply, expected) << test.tool;
    }

    // Marks, activity reports and marks by hand expect no answer, so they have no reply context.
    for (const std::string& other : {claudeStop, claudePrompt}) {
        EXPECT_EQ(NotifyInputs(other).notify({{"--agent", "claude"}}).reply, std::nullopt) << other;
    }
    EXPECT_EQ(NotifyInputs().notify({{"--kind", "done"}}).reply, std::nullopt);
}

TEST(Notify, CodexAutoReviewedTurnSendsNothing) {
    const std::string input =
        R"({"hook_event_name":"PermissionRequest","cwd":"/w","session_id":"s","transcript_path":"/t/r.jsonl",)"
        R"("tool_name":"Bash","tool_input":{"command":"ls"}})";
    NotifyInputs inputs(input);
    // The callback now reports the turn as reviewed, which drops the permission request. The path
    // it was asked about must be the transcript_path of the hook input.
    inputs.reviewed = true;
    EXPECT_EQ(inputs.notify({{"--agent", "codex"}}), Parsed::nothing());
    EXPECT_EQ(inputs.transcripts, std::vector<std::string>{"/t/r.jsonl"});

    // Input and options are unchanged, so the callback's answer alone decides whether the request
    // goes out.
    inputs.reviewed = false;
    const auto parsed = inputs.notify({{"--agent", "codex"}});
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    EXPECT_TRUE(parsed.request->permission.has_value());
}

// A stop with status error asks for attention instead of counting as done. The conversation
// identifier becomes the session, and the relative workspace root is passed over in favour of
// /w/b.
TEST(Notify, CursorMarkKeepsOnlyTheMark) {
    NotifyInputs inputs(R"({"hook_event_name":"stop","status":"error","conversation_id":"c-1",)"
                        R"("workspace_roots":["rel","/w/b"]})");
    auto expected = mark("cursor", "/w/b", AttentionKind::needsInput);
    expected.message = "Stopped with an error";
    expected.session = "c-1";
    EXPECT_EQ(inputs.notify({{"--agent", "cursor"}}),
              Parsed::run(expected, ControlCommandLine::Format::text));
}

TEST(Notify, SessionIdentifiersOutsideTheRuleAreLeftOut) {
    // The argument is pasted into the JSON as it stands, so callers add the quotes themselves and
    // can also pass a bare number.
    const auto sessionOf = [](const std::string& sessionJSON) {
        NotifyInputs inputs(R"({"hook_event_name":"Stop","cwd":"/w","session_id":)" + sessionJSON + "}");
        return inputs.notify({{"--agent", "claude"}}).request->session;
    };
    // The limit is 128 characters: one more, a space or a number in place of a string loses the
    // session, but the request is still made.
    EXPECT_EQ(sessionOf("\"" + std::string(128, 'a') + "\""), std::string(128, 'a'));
    EXPECT_EQ(sessionOf("\"" + std::string(129, 'a') + "\""), std::nullopt);
    EXPECT_EQ(sessionOf("\"a b\""), std::nullopt);
    EXPECT_EQ(sessionOf("12"), std::nullopt);
}

TEST(Notify, MissingCallbacksMeanNoInputAndNoProcess) {
    // Inputs is filled in directly because NotifyInputs sets the callbacks that must be absent
    // here.
    ControlCommandLine::Inputs inputs;
    inputs.currentDirectory = "/here";
    EXPECT_EQ(ControlCommandLine::notify({{"--agent", "claude"}}, {}, inputs), Parsed::nothing());
    auto expected = mark("agent", "/here", AttentionKind::needsInput);
    expected.process = std::nullopt;
    EXPECT_EQ(ControlCommandLine::notify({}, {}, inputs),
              Parsed::run(expected, ControlCommandLine::Format::text));
}

TEST(Notify, FolderMapRewritesEveryFolderSent) {
    const std::string permission =
        R"({"hook_event_name":"PermissionRequest","cwd":"/home/me/src/app","session_id":"s",)"
        R"("tool_name":"Write","tool_input":{"file_path":"/home/me/src/app/a.txt","content":"x"}})";
    NotifyInputs inputs(permission);
    // Pairs are written from=to and separated by colons. Both prefixes match /home/me/src/app, and
    // the longer one wins although it comes second: the result is /Users/me/Code/app, not
    // /Users/me/src/app.
    inputs.environment["TIRVEL_FOLDER_MAP"] = "/home/me=/Users/me:/home/me/src=/Users/me/Code";
    auto parsed = inputs.notify({{"--agent", "claude"}});
    ASSERT_EQ(parsed.kind, Parsed::Case::run);
    EXPECT_EQ(parsed.request->cwd, "/Users/me/Code/app");
    ASSERT_TRUE(parsed.request->permission.has_value());
    EXPECT_EQ(parsed.request->permission->folder, "/Users/me/Code/app");
    // The subject is the file relative to the request's folder, so the mapping leaves no trace in
    // it.
    EXPECT_EQ(parsed.request->permission->subject, "a.txt");

    NotifyInputs activity(claudePrompt);
    activity.environment["TIRVEL_FOLDER_MAP"] = "/w=/Users/me/w";
    EXPECT_EQ(activity.notify({{"--agent", "claude"}}).request->cwd, "/Users/me/w/app");

    // A folder outside every prefix, and a folder given by hand, follow the same rule.
    NotifyInputs byHand;
    byHand.environment["TIRVEL_FOLDER_MAP"] = "/home/me=/Users/me";
    EXPECT_EQ(byHand.notify({{"--cwd", "/srv/app"}}).request->cwd, "/srv/app");
    EXPECT_EQ(byHand.notify({{"--cwd", "/home/me/x"}}).request->cwd, "/Users/me/x");

    // A malformed map changes nothing and never keeps the mark from being sent.
    NotifyInputs malformed(claudeStop);
    // The first entry has no equals sign. The folder /w/app comes through as it was, and the
    // request is still a run.
    malformed.environment["TIRVEL_FOLDER_MAP"] = "/w:/x=/y";
    auto unmapped = malformed.notify({{"--agent", "claude"}});
    ASSERT_EQ(unmapped.kind, Parsed::Case::run);
    EXPECT_EQ(unmapped.request->cwd, "/w/app");
}

}  // namespace
}  // namespace tirvel
