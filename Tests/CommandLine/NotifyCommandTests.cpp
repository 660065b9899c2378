/*
 * Runs the built tirvelctl executable with its notify command and checks both sides of the
 * exchange: what the calling agent hook sees, and what the application receives. A run gets hook
 * JSON on standard input and a socket path in its environment; a Peer listening there records the
 * request line and sends back a canned answer. The Peer has to exist before the tool starts, since
 * the tool makes one short attempt and then exits. Exit status 0 is expected throughout, even for
 * failures and usage errors, so the tests tell outcomes apart by the text printed and by the
 * requests the Peer recorded.
 */
#include "Support/Support.hpp"
#include "TirvelControl/Permission/AgentPermission.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tirvel {
namespace {

using nlohmann::json;
using testing::Peer;
using testing::ProcessOptions;
using testing::ProcessResult;

// These two ids are handed to the tool in its environment by the cmux test and must come back
// unchanged in the request, so their exact spelling, upper case included, is part of the
// comparison.
constexpr const char* tabID = "0F8E6A4C-1B2D-4E3F-8A9B-0C1D2E3F4A5B";
constexpr const char* paneID = "A1B2C3D4-E5F6-4789-ABCD-EF0123456789";

// The plainest acceptance: ok without a decision, so the tool has nothing to print for the hook.
// Answers are lines, hence the line feed.
const std::string okAnswer = "{\"ok\":true}\n";

// Fixture that holds one temporary folder and runs the tool inside it. googletest builds a new
// fixture for each test, so sockets and files from one test can't reach another.
class NotifyCommand : public ::testing::Test {
protected:
    // Used both to bind the Peer and to fill TIRVEL_SOCKET, so the two ends meet without further
    // setup.
    std::string socketPath() const { return folder / "control.sock"; }

    // An empty hookInput and a missing one are different cases: "" gives the tool an input with no
    // bytes, while nullopt gives it no hook input at all. With terminal set, the tool is to find a
    // terminal where the hook's JSON would be.
    ProcessResult notify(std::vector<std::string> arguments, std::optional<std::string> hookInput,
                         std::map<std::string, std::string> extraEnvironment = {}, bool terminal = false) {
        ProcessOptions options;
        options.input = std::move(hookInput);
        options.terminal = terminal;
        // Assigned after the caller's entries are in the map, so it replaces a TIRVEL_SOCKET among
        // them and a test can't reach a real application by mistake.
        extraEnvironment["TIRVEL_SOCKET"] = socketPath();
        options.environment = testing::environment(folder.path(), std::move(extraEnvironment));
        // The working directory matters: without a folder from the options or the hook, the
        // request carries this one as cwd.
        options.directory = folder.path();
        // The subcommand has to come before its options, so tests list only what follows it.
        arguments.insert(arguments.begin(), "notify");
        return testing::run(TIRVELCTL_PATH, arguments, options);
    }

    // The one request the peer received, without `process`, which must be this test's own id: the
    // tool reports its parent, and the test started it.
    static json receivedRequest(const Peer& peer) {
        // A second request would be as wrong as none: the tool has to say everything in one line.
        const auto lines = peer.requests();
        EXPECT_EQ(lines.size(), 1u);
        // EXPECT_EQ doesn't end the function, and front() on an empty vector is undefined, so a
        // missing request becomes a JSON null, which equals none of the expected objects.
        if (lines.empty()) {
            return nullptr;
        }
        // The last argument turns parse exceptions off; a malformed line becomes a discarded
        // value, so the check below can print the line itself.
        json request = json::parse(lines.front(), nullptr, false);
        EXPECT_FALSE(request.is_discarded()) << lines.front();
        EXPECT_EQ(request.value("process", json()), json(getpid())) << lines.front();
        // The id differs from run to run. Once checked it is removed, and the tests can compare
        // the rest with a fixed object, which also catches members that should not be there.
        request.erase("process");
        return request;
    }

    // Success as a hook must see it. Agents read a hook's output, so even a stray blank line would
    // fail here. The label names the table row, as many rows share one test body.
    static void expectSilentSuccess(const ProcessResult& result, const std::string& label) {
        EXPECT_EQ(result.status, 0) << label;
        EXPECT_EQ(result.out, "") << label;
        EXPECT_EQ(result.err, "") << label;
    }

    // Holds the control socket and serves as the tool's home and working directory.
    testing::TemporaryFolder folder;
};

// Builds the expected fingerprint with the same function the library offers, so the tests prove
// that the right tool name and input are sent, not what the fingerprint looks like. If there is
// none, "(none)" makes the comparison fail with a readable text.
std::string toolCall(const std::string& tool, const std::string& inputJSON) {
    const auto input = json::parse(inputJSON);
    return AgentPermission::fingerprint(tool, &input).value_or("(none)");
}

TEST_F(NotifyCommand, SendsTheRequestForEachAgentAndEvent) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> hookInput;
        json expected;
    };
    // The rows also cover how fields are derived. Markdown is stripped, so "**All** done." becomes
    // "All done.", and a prompt of two lines gives only its first as the task. A --cwd option
    // beats the hook's folder, and Cursor's relative root "rel" is passed over for "/w/web". A
    // Codex prompt that opens with a question-reply tag starts activity without a task. For
    // gemini, --kind decides alone: the Stop in its input would have meant done, yet needs-input
    // is sent.
    const std::vector<Case> cases = {
        {{"--agent", "claude"},
         R"({"hook_event_name":"Stop","cwd":"/w/app","session_id":"s-1","last_assistant_message":"**All** done."})",
         {{"agent", "claude"},
          {"command", "notify"},
          {"cwd", "/w/app"},
          {"kind", "done"},
          {"message", "All done."},
          {"session", "s-1"}}},
        {{"--agent", "claude"},
         R"({"hook_event_name":"Notification","cwd":"/w/app","session_id":"s-1","notification_type":"idle_prompt","message":"Claude is waiting"})",
         {{"agent", "claude"},
          {"command", "notify"},
          {"cwd", "/w/app"},
          {"kind", "needs-input"},
          {"message", "Claude is waiting"},
          {"session", "s-1"}}},
        {{"--agent", "claude"},
         R"({"hook_event_name":"UserPromptSubmit","cwd":"/w/app","session_id":"s-1","prompt":"Fix the build\nnow"})",
         {{"activity", "started"},
          {"agent", "claude"},
          {"command", "notify"},
          {"cwd", "/w/app"},
          {"session", "s-1"},
          {"task", "Fix the build"}}},
        {{"--agent", "claude"},
         R"({"hook_event_name":"PostToolUse","cwd":"/w/app","session_id":"s-1","tool_name":"Bash","tool_input":{"command":"ls"}})",
         {{"activity", "working"},
          {"agent", "claude"},
          {"command", "notify"},
          {"cwd", "/w/app"},
          {"session", "s-1"},
          {"toolCall", toolCall("Bash", R"({"command":"ls"})")}}},
        {{"--agent", "claude", "--cwd", "/given"},
         R"({"hook_event_name":"SessionEnd","cwd":"/w/app","session_id":"s-1"})",
         {{"activity", "ended"},
          {"agent", "claude"},
          {"command", "notify"},
          {"cwd", "/given"},
          {"session", "s-1"}}},
        {{"--agent", "codex"},
         R"({"hook_event_name":"Stop","cwd":"/w/api","session_id":"t-2","last_assistant_message":"Tests pass"})",
         {{"agent", "codex"},
          {"command", "notify"},
          {"cwd", "/w/api"},
          {"kind", "done"},
          {"message", "Tests pass"},
          {"session", "t-2"}}},
        {{"--agent", "codex"},
         R"({"hook_event_name":"UserPromptSubmit","cwd":"/w/api","session_id":"t-2","prompt":"<send_user_message_question_reply>yes"})",
         {{"activity", "started"},
          {"agent", "codex"},
          {"command", "notify"},
          {"cwd", "/w/api"},
          {"session", "t-2"}}},
        {{"--agent", "cursor"},
         R"({"hook_event_name":"stop","status":"completed","conversation_id":"c-3","workspace_roots":["rel","/w/web"]})",
         {{"agent", "cursor"},
          {"command", "notify"},
          {"cwd", "/w/web"},
          {"kind", "done"},
          {"session", "c-3"}}},
        {{"--agent", "cursor"},
         R"({"hook_event_name":"beforeSubmitPrompt","conversation_id":"c-3","workspace_roots":["/w/web"],"prompt":"Refactor"})",
         {{"activity", "started"},
          {"agent", "cursor"},
          {"command", "notify"},
          {"cwd", "/w/web"},
          {"session", "c-3"},
          {"task", "Refactor"}}},
        {{"--agent", "cursor"},
         R"({"hook_event_name":"stop","status":"aborted","conversation_id":"c-3","workspace_roots":["/w/web"]})",
         {{"activity", "ended"},
          {"agent", "cursor"},
          {"command", "notify"},
          {"cwd", "/w/web"},
          {"session", "c-3"}}},
        {{"--kind", "done", "--cwd", "/w/x", "--message", "Hi"},
         std::nullopt,
         {{"agent", "agent"}, {"command", "notify"}, {"cwd", "/w/x"}, {"kind", "done"}, {"message", "Hi"}}},
        {{"--agent", "gemini", "--kind", "needs-input", "--json"},
         R"({"hook_event_name":"Stop"})",
         {{"agent", "gemini"},
          {"command", "notify"},
          {"cwd", std::filesystem::canonical(folder.path()).string()},
          {"kind", "needs-input"}}},
    };
    // A new Peer per row keeps the count of requests at one; it is destroyed at the end of the
    // round, before the next one binds the same path.
    for (const auto& c : cases) {
        Peer peer(socketPath(), Peer::answer(okAnswer));
        const auto result = notify(c.arguments, c.hookInput);
        // Reading arguments[1] relies on each row having at least an option and its value.
        const std::string label = c.arguments.front() + " " + c.arguments[1] + " " + c.hookInput.value_or("");
        expectSilentSuccess(result, label);
        EXPECT_EQ(receivedRequest(peer), c.expected) << label;
    }
}

TEST_F(NotifyCommand, SendsTheCmuxPane) {
    Peer peer(socketPath(), Peer::answer(okAnswer));
    // Neither --agent nor --kind is given, so the request also shows the defaults: "agent" as the
    // name and needs-input as the kind.
    const auto result =
        notify({"--cwd", "/w"}, std::nullopt, {{"CMUX_WORKSPACE_ID", tabID}, {"CMUX_SURFACE_ID", paneID}});
    expectSilentSuccess(result, "cmux");
    // The surface id is sent as the pane and the workspace id as the tab; swapping the two
    // variables would fail here because the ids differ.
    const json expected = {{"agent", "agent"},
                           {"command", "notify"},
                           {"cwd", "/w"},
                           {"kind", "needs-input"},
                           {"cmux", {{"pane", paneID}, {"tab", tabID}}}};
    EXPECT_EQ(receivedRequest(peer), expected);
}

// ---- permission requests and the agent's reply ----

struct ReplyCase {
    // Names the row in failure messages; several rows have the same agent and tool, so those
    // wouldn't identify it.
    std::string label;
    std::string agent;
    std::string toolName;
    // Raw JSON, placed in the hook input without quotes, so it has to be a complete value.
    std::string toolInput;
    // The application's answer without its line feed, which the test adds.
    std::string answer;
    // The exact bytes expected on standard output, final line feed included. Empty means the tool
    // prints nothing and leaves the decision to the agent's own prompt.
    std::string reply;
};

// Replies are compared as text, not as parsed JSON, so the sorted keys and the lack of spaces
// count.
const char* const allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"
    "\n";
// The two options have the indexes 0 and 1, which the choices in an answer refer to. The slash in
// "small/fast" is there to show up escaped in the reply, and Postgres has no description so that
// one isn't invented for it.
const char* const questionInput =
    R"({"questions":[{"question":"Which database?","header":"DB","multiSelect":false,)"
    R"("options":[{"label":"SQLite","description":"small/fast"},{"label":"Postgres"}]}]})";
// Inside the raw string \n stays two characters, a JSON escape, so the plan has line breaks but
// the hook input remains one line.
const char* const planInput = R"({"plan":"# Cache\n\nEdit src/a.c"})";

// Approving a plan returns the plan itself as the updated input and sets the session's permission
// mode. Here too the slash comes back escaped, while the "\n" at the very end is a real line feed.
std::string planReply(const std::string& mode) {
    return R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{"plan":"# Cache\n\nEdit src\/a.c"},)"
           R"("updatedPermissions":[{"destination":"session","mode":")" +
           mode + R"(","type":"setMode"}]},"hookEventName":"PermissionRequest"}})" + "\n";
}

TEST_F(NotifyCommand, PrintsTheAgentsReplyToItsPermissionRequest) {
    // Choices are indexes: [[1]] picks the second option of the only question and becomes
    // "Postgres", while [[2]] lies past the two options, so nothing is printed rather than a wrong
    // answer. A refusal carries "interrupt" for Claude but not for Codex. A plan goes to mode
    // "auto" only when the approval says so; "manual" and a missing approval both give "default".
    // The capitalised "Claude" row shows that an agent's name is recognised whatever the case of
    // its first letter.
    const std::vector<ReplyCase> cases = {
        {"allowed command", "claude", "Bash", R"({"command":"make test"})",
         R"({"ok":true,"decision":"allowed"})", allowReply},
        {"allowed command, codex", "codex", "Bash", R"({"command":"make test"})",
         R"({"ok":true,"decision":"allowed"})", allowReply},
        {"denied command", "Claude", "Bash", R"({"command":"rm -rf build"})",
         R"({"ok":true,"decision":"denied"})",
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny","interrupt":true,)"
         R"("message":"The user denied this from Tirvel. Stop and wait for their instructions."},)"
         R"("hookEventName":"PermissionRequest"}})"
         "\n"},
        {"denied command, codex", "codex", "Bash", R"({"command":"rm -rf build"})",
         R"({"ok":true,"decision":"denied"})",
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny",)"
         R"("message":"The user denied this from Tirvel. Stop and wait for their instructions."},)"
         R"("hookEventName":"PermissionRequest"}})"
         "\n"},
        {"answered question", "claude", "AskUserQuestion", questionInput,
         R"({"ok":true,"decision":"allowed","choices":[[1]]})",
         R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{"answers":{"Which database?":"Postgres"},)"
         R"("questions":[{"header":"DB","multiSelect":false,"options":[{"description":"small\/fast","label":"SQLite"},)"
         R"({"label":"Postgres"}],"question":"Which database?"}]}},"hookEventName":"PermissionRequest"}})"
         "\n"},
        {"declined question", "claude", "AskUserQuestion", questionInput,
         R"({"ok":true,"decision":"denied"})",
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny","interrupt":true,)"
         R"("message":"The user declined to answer from Tirvel. Stop and wait for their instructions."},)"
         R"("hookEventName":"PermissionRequest"}})"
         "\n"},
        {"question with choices that do not fit", "claude", "AskUserQuestion", questionInput,
         R"({"ok":true,"decision":"allowed","choices":[[2]]})", ""},
        {"plan approved automatically", "claude", "ExitPlanMode", planInput,
         R"({"ok":true,"decision":"allowed","approval":"auto"})", planReply("auto")},
        {"plan approved by hand", "claude", "ExitPlanMode", planInput,
         R"({"ok":true,"decision":"allowed","approval":"manual"})", planReply("default")},
        {"plan approved", "claude", "ExitPlanMode", planInput, R"({"ok":true,"decision":"allowed"})",
         planReply("default")},
        {"plan sent back", "claude", "ExitPlanMode", planInput, R"({"ok":true,"decision":"denied"})",
         R"({"hookSpecificOutput":{"decision":{"behavior":"deny","interrupt":true,)"
         R"("message":"The user wants to keep planning. Stop and wait for what they want to change."},)"
         R"("hookEventName":"PermissionRequest"}})"
         "\n"},
        // Neither the answer's ok nor its error matters to an agent's hook.
        {"no decision", "claude", "Bash", R"({"command":"make"})", R"({"ok":false,"error":"Busy"})", ""},
        {"answer that does not decode", "claude", "Bash", R"({"command":"make"})",
         R"({"decision":"allowed"})", ""},
    };
    for (const auto& c : cases) {
        Peer peer(socketPath(), Peer::answer(c.answer + "\n"));
        // The tool name goes between quotes and the input does not, because the input is already a
        // JSON object.
        const std::string hookInput =
            R"({"hook_event_name":"PermissionRequest","cwd":"/w/app","session_id":"s-1",)"
            R"("tool_name":")" +
            c.toolName + R"(","tool_input":)" + c.toolInput + "}";
        const auto result = notify({"--agent", c.agent}, hookInput);
        EXPECT_EQ(result.status, 0) << c.label;
        // For the rows without a usable decision this compares with an empty string, so a partial
        // reply would also fail.
        EXPECT_EQ(result.out, c.reply) << c.label;
        EXPECT_EQ(result.err, "") << c.label;

        const json request = receivedRequest(peer);
        // The name is sent as it was given: for "Claude" the request keeps the capital letter
        // although the reply takes Claude's form.
        EXPECT_EQ(request.value("agent", ""), c.agent) << c.label;
        EXPECT_EQ(request.value("kind", ""), "needs-input") << c.label;
        // The hook's input and the expected fingerprint come from the same text, so a tool that
        // dropped or changed a field before hashing would be noticed.
        EXPECT_EQ(request.value("toolCall", ""), toolCall(c.toolName, c.toolInput)) << c.label;
        // Only its presence is checked, since the content differs by tool; the next test compares
        // one permission in full.
        EXPECT_TRUE(request.contains("permission")) << c.label;
    }
}

TEST_F(NotifyCommand, PermissionRequestLine) {
    Peer peer(socketPath(), Peer::answer("{\"ok\":true,\"decision\":\"allowed\"}\n"));
    const auto result = notify({"--agent", "claude"},
                               R"({"hook_event_name":"PermissionRequest","cwd":"/w/app","session_id":"s-1",)"
                               R"("tool_name":"Bash","tool_input":{"command":"make test"}})");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, allowReply);
    EXPECT_EQ(result.err, "");
    // The command appears three times, each for its own use: in the message for a notification, as
    // the subject, and as the text of the one plain line. json::array keeps "lines" a list even
    // though it holds a single object.
    const json expected = {
        {"agent", "claude"},
        {"command", "notify"},
        {"cwd", "/w/app"},
        {"kind", "needs-input"},
        {"message", "Needs your approval: make test"},
        {"session", "s-1"},
        {"toolCall", toolCall("Bash", R"({"command":"make test"})")},
        {"permission",
         {{"action", "run"},
          {"complete", true},
          {"folder", "/w/app"},
          {"lines", json::array({{{"kind", "plain"}, {"text", "make test"}}})},
          {"subject", "make test"}}},
    };
    EXPECT_EQ(receivedRequest(peer), expected);
}

// The URL library is opened on first use, which in a statically linked tool brings a C library of its
// own: the subject is its parse of the address.
TEST_F(NotifyCommand, PageFetchSubjectIsTheHostAndPath) {
    Peer peer(socketPath(), Peer::answer("{\"ok\":true,\"decision\":\"allowed\"}\n"));
    const auto result =
        notify({"--agent", "claude"},
               R"({"hook_event_name":"PermissionRequest","cwd":"/w/app","session_id":"s-1",)"
               R"("tool_name":"WebFetch","tool_input":{"url":"https://example.com/a%20b/?q=1",)"
               R"("prompt":"Summarise"}})");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, allowReply);
    const json request = receivedRequest(peer);
    EXPECT_EQ(request["permission"].value("subject", ""), "example.com/a b") << request.dump();
}

TEST_F(NotifyCommand, QuestionFromCodexDoesNotWaitForAnAnswer) {
    // The Peer offers a complete, valid answer on purpose: if the tool used it, a reply would
    // appear on standard output.
    Peer peer(socketPath(), Peer::answer("{\"ok\":true,\"decision\":\"allowed\",\"choices\":[[0]]}\n"));
    const auto result = notify({"--agent", "codex"}, R"({"hook_event_name":"PermissionRequest","cwd":"/w",)"
                                                     R"("tool_name":"AskUserQuestion","tool_input":)" +
                                                         std::string(questionInput) + "}");
    expectSilentSuccess(result, "codex question");
    // The exact comparison proves that no "permission" member is sent, so the application gets a
    // mark to show and not a question to decide. There is no "session" either, because the hook
    // gave none.
    const json expected = {{"agent", "codex"},
                           {"command", "notify"},
                           {"cwd", "/w"},
                           {"kind", "needs-input"},
                           {"message", "Asks you a question"},
                           {"toolCall", toolCall("AskUserQuestion", questionInput)}};
    EXPECT_EQ(receivedRequest(peer), expected);
}

// ---- every failure ends silently with status 0 ----

TEST_F(NotifyCommand, SilentWithoutTheApplication) {
    // A hook input that would be sent if anything were listening, so the silence below comes from
    // the failed connection.
    const std::string stop = R"({"hook_event_name":"Stop","cwd":"/w","session_id":"s"})";
    // No Peer is created in this test, so the path doesn't exist yet. This has to run before the
    // file is written below.
    expectSilentSuccess(notify({"--agent", "claude"}, stop), "no socket");
    expectSilentSuccess(notify({"--kind", "done"}, std::nullopt), "no socket, by hand");
    // A regular file where the socket should be.
    testing::writeFile(socketPath(), "");
    expectSilentSuccess(notify({"--agent", "claude"}, stop), "not a socket");
}

TEST_F(NotifyCommand, SilentWhateverTheApplicationAnswers) {
    struct Case {
        std::string label;
        // What the Peer does once connected. Keeping it in the table lets closing early share a
        // test with answers that are wrong in content.
        Peer::Respond respond;
    };
    // The last two rows carry error texts that a person might want to read, yet they must not
    // reach the hook's output: the agent would take them for its own.
    const std::vector<Case> cases = {
        {"closes at once", Peer::closeWithoutAnswer()},
        {"not JSON", Peer::answer("garbage\n")},
        {"no ok", Peer::answer("{\"error\":\"x\"}\n")},
        {"ok is null", Peer::answer("{\"ok\":null}\n")},
        {"unknown decision", Peer::answer("{\"ok\":true,\"decision\":\"maybe\"}\n")},
        {"no line feed", Peer::answer("{\"ok\":true}")},
        {"refused", Peer::answer("{\"ok\":false,\"error\":\"No workspace for /w\"}\n")},
        {"warning", Peer::answer("{\"ok\":true,\"error\":\"Old version\"}\n")},
    };
    for (const auto& c : cases) {
        Peer peer(socketPath(), c.respond);
        expectSilentSuccess(notify({"--agent", "claude"}, R"({"hook_event_name":"Stop","cwd":"/w"})"),
                            c.label);
        // The request arrived in each case, so the silence is the tool's handling of the answer
        // and not a connection it never made.
        EXPECT_EQ(peer.requests().size(), 1u) << c.label;
    }
}

// Accepts one connection and closes it before reading a byte, so that a request larger than the
// socket's buffer meets a closed connection in the middle of its write.
TEST_F(NotifyCommand, SilentWhenTheApplicationHangsUpMidRequest) {
    // Made by hand instead of with a Peer because the connection has to close before anything is
    // read.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    // Copies the terminating zero too. The path has to fit in sun_path, which holds little more
    // than a hundred bytes, so the temporary folder's path must stay short.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Started after the last ASSERT: a fatal failure returns at once, and destroying a thread that
    // hasn't been joined ends the whole test program.
    std::thread hangUp([listener] {
        pollfd ready{listener, POLLIN, 0};
        // The wait is bounded at twenty seconds, so if the tool never connects the thread still
        // ends and join() returns.
        if (::poll(&ready, 1, 20000) == 1) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                ::close(connection);
            }
        }
    });
    // 4 << 20 is 4,194,304 letters. The folder is sent on as cwd, so the request is at least that
    // long and can't fit into the socket's buffer in one go.
    const std::string longFolder = "/" + std::string(4 << 20, 'w');
    const auto result =
        notify({"--agent", "claude"}, R"({"hook_event_name":"Stop","cwd":")" + longFolder + "\"}");
    // The thread uses the listener until it ends, so it is joined before the descriptor is closed.
    // The result is checked last, when nothing is left to clean up.
    hangUp.join();
    ::close(listener);
    expectSilentSuccess(result, "hang-up");
}

TEST_F(NotifyCommand, GivesUpOnAnApplicationThatNeverAnswersAMark) {
    // The Peer stays silent for four seconds and the run must take less than three, so a tool that
    // merely waited for the connection to close would fail.
    const auto hold = std::chrono::milliseconds(4000);
    Peer peer(socketPath(), Peer::silentFor(hold));
    const auto result = notify({"--agent", "claude"}, R"({"hook_event_name":"Stop","cwd":"/w"})");
    expectSilentSuccess(result, "silent peer");
    // The read gives up long before the peer would close the connection.
    EXPECT_LT(result.elapsed, hold - std::chrono::milliseconds(1000));
    // The mark was delivered; only the answer was given up on.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(NotifyCommand, InputThatMeansNothingContactsNobody) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        std::optional<std::string> hookInput;
        // Defaults to false, so only the rows about a terminal need to name it.
        bool terminal = false;
    };
    // Codex's Notification is dropped although Claude's is sent as needs-input. The "suggestion"
    // row is a Stop whose message is itself a JSON object, and that doesn't count as finished
    // work. A terminal silences the tool when --agent names a known agent, even if --kind is given
    // as well.
    const std::vector<Case> cases = {
        {"not JSON", {"--agent", "claude"}, "not json"},
        {"empty input", {"--agent", "codex"}, ""},
        {"no input", {"--agent", "cursor"}, std::nullopt},
        {"an array", {"--agent", "claude"}, "[{\"hook_event_name\":\"Stop\"}]"},
        {"unhandled event", {"--agent", "claude"}, R"({"hook_event_name":"SessionStart","cwd":"/w"})"},
        {"Codex notification", {"--agent", "codex"}, R"({"hook_event_name":"Notification","cwd":"/w"})"},
        {"suggestion",
         {"--agent", "codex"},
         R"({"hook_event_name":"Stop","cwd":"/w","last_assistant_message":"{\"suggestion\":\"x\"}"})"},
        {"terminal", {"--agent", "codex"}, std::nullopt, true},
        {"terminal, claude", {"--agent", "claude", "--kind", "done"}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        Peer peer(socketPath(), Peer::answer(okAnswer));
        expectSilentSuccess(notify(c.arguments, c.hookInput, {}, c.terminal), c.label);
        // The Peer was listening and would have answered, so an empty list means the tool chose
        // not to send.
        EXPECT_TRUE(peer.requests().empty()) << c.label;
    }
}

TEST_F(NotifyCommand, UsageErrorsGoToStandardErrorWithStatusZero) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // An unknown agent is an error only without --kind, so the gemini row fails for its stray word
    // instead. Kinds are matched exactly: "Done" is refused. With two unknown options, the message
    // names the second.
    const std::vector<Case> cases = {
        {{"--agent"}, "--agent needs a value."},
        {{"--kind", "done", "--message"}, "--message needs a value."},
        {{"--verbose"}, "Unknown option for notify: --verbose"},
        {{"--z", "--b"}, "Unknown option for notify: --b"},
        {{"here"}, "notify takes options only."},
        {{"--agent", "gemini", "--kind", "done", "here"}, "notify takes options only."},
        {{"--agent", "Gemini"}, "Unknown agent Gemini: use claude, codex or cursor, or give --kind."},
        {{"--kind", "Done"}, "--kind is needs-input or done, not Done."},
        {{"--agent", "claude", "--kind", "later"}, "--kind is needs-input or done, not later."},
    };
    for (const auto& c : cases) {
        Peer peer(socketPath(), Peer::answer(okAnswer));
        // The hook input is valid, so a tool that overlooked the usage error would send a mark and
        // fail the last check of the loop.
        const auto result = notify(c.arguments, R"({"hook_event_name":"Stop","cwd":"/w"})");
        EXPECT_EQ(result.status, 0) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, "tirvelctl notify: " + c.message + "\n") << c.message;
        EXPECT_TRUE(peer.requests().empty()) << c.message;
    }
    // A usage error ends the run before the hook input is read: one larger than a pipe holds is left
    // unread, which neither the tool nor its caller may die of.
    Peer peer(socketPath(), Peer::answer(okAnswer));
    // 1 << 20 is 1,048,576 letters. The caller is still writing when the tool exits, which leaves
    // it with a broken pipe.
    const std::string large = R"({"hook_event_name":"Stop","cwd":"/w","last_assistant_message":")" +
                              std::string(std::size_t{1} << 20, 'a') + R"("})";
    const auto result = notify({"--verbose"}, large);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "tirvelctl notify: Unknown option for notify: --verbose\n");
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace tirvel
