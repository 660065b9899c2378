#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include "TirvelControl/Protocol/ControlConnection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

namespace tirvel {
namespace {

using namespace std::chrono;

const char* const tabText = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
const char* const paneText = "FFEEDDCC-BBAA-9988-7766-554433221100";

UUID uuid(std::string_view text) {
    auto parsed = UUID::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(UUID{});
}

Date at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return Date{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           milliseconds{ms};
}

ControlRequest request(ControlRequest::Command command) {
    ControlRequest value;
    value.command = command;
    return value;
}

Attention mark(std::string agent, AttentionKind kind, Date since) {
    Attention value;
    value.agent = std::move(agent);
    value.kind = kind;
    value.since = since;
    return value;
}

TEST(UUIDText, ParsesEitherCaseAndWritesUpperCase) {
    const auto lower = UUID::parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->text(), tabText);
    EXPECT_EQ(UUID::parse(tabText), lower);
    EXPECT_EQ(lower->bytes[0], 0x0A);
    EXPECT_EQ(lower->bytes[15], 0xF9);

    const std::string bad[] = {
        "",
        "0A1B2C3D4E5F60718293A4B5C6D7E8F9",
        "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F",
        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90",
        "0A1B2C3D-4E5F-6071-8293_A4B5C6D7E8F9",
        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8G9",
        " 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F",
        std::string("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9").replace(35, 1, 1, '\0'),
    };
    for (const auto& text : bad) {
        EXPECT_EQ(UUID::parse(text), std::nullopt) << ::testing::PrintToString(text);
    }
}

// Sets and maps of workspaces are keyed by UUID: the order is that of the bytes as unsigned numbers,
// first byte first, whatever the platform's char.
TEST(UUIDOrder, BytesAsUnsignedNumbersFirstByteFirst) {
    const std::vector<std::string> ascending = {
        "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-0000000000FF",
        "00000000-0000-0000-0000-000000000100", "7F000000-0000-0000-0000-FFFFFFFFFFFF",
        "80000000-0000-0000-0000-000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE",
        "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(uuid(ascending[i]) < uuid(ascending[j]), i < j)
                << ascending[i] << " against " << ascending[j];
            EXPECT_EQ(uuid(ascending[i]) == uuid(ascending[j]), i == j);
        }
    }
}

TEST(Dates, WholeSecondsInUTC) {
    struct Case {
        Date date;
        const char* text;
    };
    const Case cases[] = {
        {at(2025, 3, 1, 14, 5, 9), "2025-03-01T14:05:09Z"},
        {at(2025, 3, 1, 14, 5, 9, 999), "2025-03-01T14:05:09Z"},
        {at(1970, 1, 1), "1970-01-01T00:00:00Z"},
        // Before 1970 a fraction still belongs to its own second.
        {at(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z"},
        {at(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
        {at(0, 1, 1), "0000-01-01T00:00:00Z"},
        {at(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601(c.date), c.text);
        EXPECT_EQ(parseISO8601(c.text), floor<seconds>(c.date)) << c.text;
    }
    EXPECT_EQ(iso8601(at(10000, 1, 1)), "");
    EXPECT_EQ(iso8601(at(-1, 12, 31)), "");

    const char* bad[] = {
        "",
        "2025-03-01T14:05:09",
        "2025-03-01T14:05:09.5Z",
        "2025-03-01T14:05:09.000Z",
        "2025-03-01T14:05:09+00:00",
        "2025-03-01 14:05:09Z",
        "2025-3-01T14:05:09Z",
        "2025-02-29T14:05:09Z",
        "2025-13-01T14:05:09Z",
        "2025-00-01T14:05:09Z",
        "2025-03-00T14:05:09Z",
        "2025-03-01T24:00:00Z",
        "2025-03-01T14:60:09Z",
        "2025-03-01T14:05:60Z",
        "2025-03-01t14:05:09z",
        "+025-03-01T14:05:09Z",
        "2025-03-01T14:05:09Z ",
    };
    for (const char* text : bad) {
        EXPECT_EQ(parseISO8601(text), std::nullopt) << text;
    }
}

TEST(ControlCodingLine, WritesSortedCompactMembers) {
    ControlRequest notify = request(ControlRequest::Command::notify);
    notify.kind = AttentionKind::needsInput;
    notify.agent = "claude";
    notify.cwd = "/Users/me/src";
    notify.process = -42;

    ControlRequest everything = request(ControlRequest::Command::notify);
    everything.workspace = "Mail";
    everything.agent = "codex";
    everything.cwd = "/w";
    everything.kind = AttentionKind::done;
    everything.message = "m";
    everything.session = "s";
    everything.process = 2147483647;
    everything.cmux = CmuxPane{uuid(tabText), uuid(paneText)};
    everything.activity = AgentActivity::working;
    everything.task = "t";
    everything.permission =
        AgentPermission{AgentPermission::Action::run, "ls", {}, {{"ls", {}}}, {}, true, {}};
    everything.toolCall = "c";

    ControlRequest escaped = request(ControlRequest::Command::switch_);
    escaped.workspace = "a\"b\\c\nd\re\tf\bg\fh\x01i\x1fj\x7f\xC3\xA9/k";

    ControlRequest activity = request(ControlRequest::Command::notify);
    activity.activity = AgentActivity::started;
    ControlRequest ended = request(ControlRequest::Command::notify);
    ended.activity = AgentActivity::ended;

    ControlRequest mail = request(ControlRequest::Command::switch_);
    mail.workspace = "Mail";

    struct Case {
        ControlRequest value;
        std::string expected;
    };
    const Case cases[] = {
        {request(ControlRequest::Command::list), R"({"command":"list"})"},
        {request(ControlRequest::Command::current), R"({"command":"current"})"},
        {request(ControlRequest::Command::launch), R"({"command":"launch"})"},
        {request(ControlRequest::Command::stop), R"({"command":"stop"})"},
        {request(ControlRequest::Command::subscribe), R"({"command":"subscribe"})"},
        {mail, R"({"command":"switch","workspace":"Mail"})"},
        {notify,
         R"({"agent":"claude","command":"notify","cwd":"/Users/me/src","kind":"needs-input","process":-42})"},
        {activity, R"({"activity":"started","command":"notify"})"},
        {ended, R"({"activity":"ended","command":"notify"})"},
        {escaped,
         "{\"command\":\"switch\",\"workspace\":"
         "\"a\\\"b\\\\c\\nd\\re\\tf\\bg\\fh\\u0001i\\u001fj\x7f\xC3\xA9/k\"}"},
        {everything,
         R"({"activity":"working","agent":"codex","cmux":{"pane":"FFEEDDCC-BBAA-9988-7766-554433221100",)"
         R"("tab":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},"command":"notify","cwd":"/w","kind":"done",)"
         R"("message":"m","permission":{"action":"run","complete":true,"lines":[{"kind":"plain","text":"ls"}],)"
         R"("subject":"ls"},"process":2147483647,"session":"s","task":"t","toolCall":"c","workspace":"Mail"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ControlCoding::line(c.value), c.expected + "\n");
        // What is written reads back as the same request.
        auto back = ControlCoding::decode<ControlRequest>(c.expected);
        ASSERT_TRUE(back) << c.expected;
        EXPECT_EQ(*back, c.value);
    }
}

TEST(ControlCodingLine, ResponsesEventsAndAttention) {
    WorkspaceSummary mail;
    mail.id = uuid(tabText);
    mail.name = "Mail";
    mail.section = "Work";
    mail.active = true;
    mail.shortcut = "F1";
    mail.windows = 3;
    mail.project = "/p";
    Attention waitingMark = mark("claude", AttentionKind::needsInput, at(2025, 3, 1, 14, 5, 9, 250));
    waitingMark.message = "Needs you";
    waitingMark.session = "abc";
    waitingMark.folder = "/Users/me/src";
    mail.attention = waitingMark;

    WorkspaceSummary notes;
    notes.id = uuid(paneText);
    notes.name = "Notes";
    notes.section = "";
    notes.windows = 0;

    ControlResponse full;
    full.ok = true;
    full.error = "careful";
    full.paused = false;
    full.workspace = notes;
    full.workspaces = std::vector<WorkspaceSummary>{mail, notes};
    full.decision = PermissionAnswer::allowed;
    full.choices = std::vector<std::vector<std::int64_t>>{{0, 2}, {}, {-1}};
    full.approval = PlanApproval::auto_;

    ControlResponse denied;
    denied.ok = true;
    denied.decision = PermissionAnswer::denied;
    denied.approval = PlanApproval::manual;

    const std::string notesText =
        R"({"active":false,"id":"FFEEDDCC-BBAA-9988-7766-554433221100","name":"Notes","section":"","windows":0})";
    const std::string mailText =
        R"({"active":true,"attention":{"agent":"claude","folder":"/Users/me/src","kind":"needs-input",)"
        R"("message":"Needs you","session":"abc","since":"2025-03-01T14:05:09Z"},)"
        R"("id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"Mail","project":"/p","section":"Work",)"
        R"("shortcut":"F1","windows":3})";

    EXPECT_EQ(ControlCoding::line(ControlResponse{}), "{\"ok\":false}\n");
    EXPECT_EQ(ControlCoding::line(ControlResponse::failure("No such workspace.")),
              "{\"error\":\"No such workspace.\",\"ok\":false}\n");
    EXPECT_EQ(ControlCoding::line(full),
              R"({"approval":"auto","choices":[[0,2],[],[-1]],"decision":"allowed",)"
              R"("error":"careful","ok":true,"paused":false,"workspace":)" +
                  notesText + R"(,"workspaces":[)" + mailText + "," + notesText + "]}\n");
    EXPECT_EQ(ControlCoding::line(denied), "{\"approval\":\"manual\",\"decision\":\"denied\",\"ok\":true}\n");
    EXPECT_EQ(ControlCoding::line(ControlEvent(ControlEvent::Kind::paused)), "{\"event\":\"paused\"}\n");
    EXPECT_EQ(ControlCoding::line(ControlEvent(ControlEvent::Kind::workspace, notes)),
              "{\"event\":\"workspace\",\"workspace\":" + notesText + "}\n");
    EXPECT_EQ(ControlCoding::line(ControlEvent(ControlEvent::Kind::attention)),
              "{\"event\":\"attention\"}\n");
    EXPECT_EQ(ControlCoding::line(mail), mailText + "\n");
    EXPECT_EQ(ControlCoding::line(mark("codex", AttentionKind::done, at(2025, 1, 2))),
              "{\"agent\":\"codex\",\"kind\":\"done\",\"since\":\"2025-01-02T00:00:00Z\"}\n");

    // The fraction of `since` is not sent, so what comes back is the whole second.
    auto back = ControlCoding::decode<ControlResponse>(ControlCoding::line(full));
    ASSERT_TRUE(back);
    ControlResponse expected = full;
    (*expected.workspaces)[0].attention->since = at(2025, 3, 1, 14, 5, 9);
    EXPECT_EQ(*back, expected);
}

TEST(ControlCodingLine, HostIsNeverWritten) {
    Attention withHost = mark("claude", AttentionKind::done, at(2025, 3, 1));
    withHost.host = AgentHost::cmux(77, CmuxPane{uuid(tabText), uuid(paneText)});
    Attention withoutHost = withHost;
    withoutHost.host.reset();

    const std::string text = ControlCoding::line(withHost);
    EXPECT_EQ(text, ControlCoding::line(withoutHost));
    auto back = ControlCoding::decode<Attention>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, std::nullopt);
    EXPECT_EQ(*back, withoutHost);
    EXPECT_NE(*back, withHost);
}

TEST(ControlCodingLine, ValuesThatCannotBeWrittenBecomeAnEmptyObject) {
    ControlRequest badText = request(ControlRequest::Command::notify);
    badText.message = "cut \xE2\x82";
    EXPECT_EQ(ControlCoding::line(badText), "{}\n");

    ControlRequest badNested = request(ControlRequest::Command::notify);
    badNested.permission =
        AgentPermission{AgentPermission::Action::run, "x", {}, {{"\xFF", {}}}, {}, true, {}};
    EXPECT_EQ(ControlCoding::line(badNested), "{}\n");

    WorkspaceSummary farFuture;
    farFuture.attention = mark("claude", AttentionKind::done, at(10000, 1, 1));
    ControlResponse response;
    response.workspaces = std::vector<WorkspaceSummary>{farFuture};
    EXPECT_EQ(ControlCoding::line(response), "{}\n");
    EXPECT_EQ(ControlCoding::line(*farFuture.attention), "{}\n");
}

// The line of a record is one line that reads back as the same record and is written again as the
// same bytes; or it is the empty object, which a text that is not UTF-8 or a date without a written
// form makes (callers check for it where it must not be).
template <class T>
::testing::AssertionResult readsBack(const T& value) {
    const std::string written = ControlCoding::line(value);
    if (written == "{}\n") {
        return ::testing::AssertionSuccess() << "the empty object";
    }
    if (std::count(written.begin(), written.end(), '\n') != 1 || written.back() != '\n') {
        return ::testing::AssertionFailure() << "not one line: " << ::testing::PrintToString(written);
    }
    const auto back = ControlCoding::decode<T>(std::string_view(written).substr(0, written.size() - 1));
    if (!back) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " does not read back, error "
               << static_cast<int>(back.error());
    }
    if (!(*back == value)) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " reads back as another record";
    }
    if (ControlCoding::line(*back) != written) {
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(written) << " is written again otherwise";
    }
    return ::testing::AssertionSuccess();
}

// Every text in every place of a request, and a request with each of its members left out: the line
// written reads back as the same request (and the same for the permission's own line), or is the
// empty object exactly when a text is not UTF-8.
TEST(ControlCodingLine, WrittenRequestsReadBack) {
    std::string everyControl;
    for (int byte = 0; byte < 0x20; ++byte) {
        everyControl.push_back(static_cast<char>(byte));
    }
    everyControl += "\x7f";
    std::string longText;
    for (int index = 0; longText.size() < 100000; ++index) {
        longText += "line " + std::to_string(index) + " \"q\" \\ / \t caf\xC3\xA9 \xE2\x80\xA8\n";
    }
    const std::string texts[] = {
        "",
        "plain",
        "\"\\/",
        everyControl,
        std::string("nul\0inside", 10),
        "\xE2\x80\xA8 and \xE2\x80\xA9",  // U+2028 and U+2029 stay as they are
        "\xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
        "\xFF",
        "\xC0\x80",          // overlong
        "\xED\xA0\x80",      // a surrogate's own encoding
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "cut \xE2\x82",
        longText,
        longText + "\x80",
    };

    ControlRequest full = request(ControlRequest::Command::notify);
    full.workspace = "w";
    full.agent = "claude";
    full.cwd = "/w";
    full.kind = AttentionKind::needsInput;
    full.message = "m";
    full.session = "s";
    full.process = std::numeric_limits<std::int32_t>::min();
    full.cmux = CmuxPane{uuid(tabText), uuid(paneText)};
    full.activity = AgentActivity::working;
    full.task = "t";
    AgentPermission permission{AgentPermission::Action::ask, "subject", "note", {}, "/f", false, {}};
    permission.lines = {{"a", AgentPermission::Line::Kind::added},
                        {"r", AgentPermission::Line::Kind::removed}};
    AgentPermission::Question question{
        "h", "q", {{"one", "detail", true}, {"two", std::nullopt, false}}, true};
    permission.questions = std::vector<AgentPermission::Question>{question, {}};
    full.permission = permission;
    full.toolCall = "c";

    // Every string the request holds, each set in turn to every text.
    const std::vector<std::function<std::string&(ControlRequest&)>> places = {
        [](ControlRequest& r) -> std::string& { return *r.workspace; },
        [](ControlRequest& r) -> std::string& { return *r.agent; },
        [](ControlRequest& r) -> std::string& { return *r.cwd; },
        [](ControlRequest& r) -> std::string& { return *r.message; },
        [](ControlRequest& r) -> std::string& { return *r.session; },
        [](ControlRequest& r) -> std::string& { return *r.task; },
        [](ControlRequest& r) -> std::string& { return *r.toolCall; },
        [](ControlRequest& r) -> std::string& { return r.permission->subject; },
        [](ControlRequest& r) -> std::string& { return *r.permission->note; },
        [](ControlRequest& r) -> std::string& { return *r.permission->folder; },
        [](ControlRequest& r) -> std::string& { return r.permission->lines[1].text; },
        [](ControlRequest& r) -> std::string& { return (*r.permission->questions)[0].header; },
        [](ControlRequest& r) -> std::string& { return (*r.permission->questions)[0].text; },
        [](ControlRequest& r) -> std::string& { return (*r.permission->questions)[0].options[0].label; },
        [](ControlRequest& r) -> std::string& { return *(*r.permission->questions)[0].options[0].detail; },
    };
    auto check = [&](const ControlRequest& value) {
        EXPECT_TRUE(readsBack(value));
        if (value.permission) {
            EXPECT_TRUE(readsBack(*value.permission));
        }
    };
    int empties = 0;
    for (const std::string& text : texts) {
        for (const auto& place : places) {
            ControlRequest value = full;
            place(value) = text;
            check(value);
            empties += ControlCoding::line(value) == "{}\n";
        }
    }
    // The invalid texts, in every place.
    EXPECT_EQ(empties, 6 * static_cast<int>(places.size()));

    // Members left out, one at a time and all together, and lists without elements.
    std::vector<ControlRequest> shapes(14, full);
    shapes[0].workspace.reset();
    shapes[1].agent.reset();
    shapes[2].cwd.reset();
    shapes[3].kind.reset();
    shapes[4].message.reset();
    shapes[5].session.reset();
    shapes[6].process = 0;
    shapes[7].cmux.reset();
    shapes[8].activity.reset();
    shapes[9].task.reset();
    shapes[10].permission.reset();
    shapes[11].toolCall.reset();
    shapes[12].permission->lines.clear();
    shapes[12].permission->questions.reset();
    shapes[12].permission->note.reset();
    shapes[12].permission->folder.reset();
    shapes[13].permission->questions = std::vector<AgentPermission::Question>{};
    shapes.push_back(request(ControlRequest::Command::list));
    shapes.push_back(request(ControlRequest::Command::switch_));
    shapes.back().workspace = "Mail";
    for (const ControlRequest& value : shapes) {
        check(value);
    }
}

TEST(ControlCodingDecode, ResponseLines) {
    const std::string id = R"("id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")";
    const std::string summary = "{" + id + R"(,"name":"Mail","section":"S","active":true,"windows":2})";
    WorkspaceSummary mail;
    mail.id = uuid(tabText);
    mail.name = "Mail";
    mail.section = "S";
    mail.active = true;
    mail.windows = 2;

    ControlResponse plain;
    plain.ok = true;
    ControlResponse warned = plain;
    warned.error = "Heads up";
    ControlResponse listed = plain;
    listed.workspaces = std::vector<WorkspaceSummary>{mail, mail};
    ControlResponse current = plain;
    current.workspace = mail;
    ControlResponse answered = plain;
    answered.decision = PermissionAnswer::allowed;
    answered.choices = std::vector<std::vector<std::int64_t>>{{1}, {0, 3}};
    answered.approval = PlanApproval::manual;
    ControlResponse failed;
    failed.ok = false;
    failed.paused = true;

    struct Good {
        std::string line;
        ControlResponse expected;
    };
    const Good good[] = {
        {R"({"ok":true})", plain},
        {R"( {"ok" : true} )", plain},
        {R"({"ok":true,"unknown":{"deep":[1,2]},"also":null})", plain},
        {R"({"ok":true,"error":"Heads up"})", warned},
        {R"({"ok":true,"error":null,"paused":null,"workspace":null,"workspaces":null,"decision":null,)"
         R"("choices":null,"approval":null})",
         plain},
        {R"({"ok":true,"workspaces":[)" + summary + "," + summary + "]}", listed},
        {R"({"ok":true,"workspace":)" + summary + "}", current},
        {R"({"ok":true,"workspace":{)" + id +
             R"(,"name":"Mail","section":"S","active":true,"windows":2,"shortcut":null,"attention":null}})",
         current},
        {R"({"ok":true,"decision":"allowed","choices":[[1],[0,3]],"approval":"manual"})", answered},
        {R"({"ok":false,"paused":true})", failed},
        {"{\"ok\":true}\r", plain},
    };
    for (const auto& c : good) {
        auto decoded = ControlCoding::decode<ControlResponse>(c.line);
        ASSERT_TRUE(decoded) << c.line;
        EXPECT_EQ(*decoded, c.expected) << c.line;
    }

    struct Bad {
        std::string line;
        DecodingError error;
    };
    const Bad bad[] = {
        {"", DecodingError::notJSON},
        {"ok", DecodingError::notJSON},
        {"[]", DecodingError::notJSON},
        {"true", DecodingError::notJSON},
        {R"({"ok":true}{"ok":true})", DecodingError::notJSON},
        {"{\"ok\":true,\"error\":\"\xFF\"}", DecodingError::notJSON},
        {"{}", DecodingError::missingField},
        {R"({"ok":null})", DecodingError::missingField},
        {R"({"error":"x"})", DecodingError::missingField},
        {R"({"ok":1})", DecodingError::wrongType},
        {R"({"ok":"true"})", DecodingError::wrongType},
        {R"({"ok":true,"error":5})", DecodingError::wrongType},
        {R"({"ok":true,"paused":"no"})", DecodingError::wrongType},
        {R"({"ok":true,"workspaces":{}})", DecodingError::wrongType},
        {R"({"ok":true,"workspaces":[null]})", DecodingError::wrongType},
        {R"({"ok":true,"workspace":[]})", DecodingError::wrongType},
        {R"({"ok":true,"decision":"maybe"})", DecodingError::unknownCase},
        {R"({"ok":true,"decision":"Allowed"})", DecodingError::unknownCase},
        {R"({"ok":true,"decision":true})", DecodingError::wrongType},
        {R"({"ok":true,"approval":"auto_"})", DecodingError::unknownCase},
        {R"({"ok":true,"choices":[1]})", DecodingError::wrongType},
        {R"({"ok":true,"choices":[["1"]]})", DecodingError::wrongType},
        {R"({"ok":true,"choices":[[1.5]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[1.0]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[9223372036854775808]]})", DecodingError::badValue},
        {R"({"ok":true,"workspace":{"name":"Mail","section":"S","active":true,"windows":2}})",
         DecodingError::missingField},
        {R"({"ok":true,"workspace":{"id":"nope","name":"Mail","section":"S","active":true,"windows":2}})",
         DecodingError::badValue},
        {R"({"ok":true,"workspace":{)" + id + R"(,"name":"Mail","section":"S","active":true}})",
         DecodingError::missingField},
        {R"({"ok":true,"workspace":{)" + id + R"(,"name":"Mail","section":"S","active":true,"windows":"2"}})",
         DecodingError::wrongType},
        {R"({"ok":true,"workspace":{)" + id + R"(,"name":"Mail","section":"S","active":true,"windows":2e0}})",
         DecodingError::badValue},
        {R"({"ok":true,"workspace":{)" + id + R"(,"name":"Mail","section":null,"active":true,"windows":2}})",
         DecodingError::missingField},
        // One bad element spoils the whole list and the whole message.
        {R"({"ok":true,"workspaces":[)" + summary + R"(,{"name":"x"}]})", DecodingError::missingField},
    };
    for (const auto& c : bad) {
        auto decoded = ControlCoding::decode<ControlResponse>(c.line);
        ASSERT_FALSE(decoded) << c.line;
        EXPECT_EQ(decoded.error(), c.error) << c.line;
    }
}

TEST(ControlCodingDecode, IntegersWithinTheirFields) {
    const std::string id =
        R"("id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"","section":"","active":false)";
    struct Case {
        std::string windows;
        std::optional<std::int64_t> expected;
    };
    const Case windows[] = {
        {"0", 0},
        {"-1", -1},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"3.0", std::nullopt},
        {"1e2", std::nullopt},
    };
    for (const auto& c : windows) {
        auto decoded = ControlCoding::decode<WorkspaceSummary>("{" + id + ",\"windows\":" + c.windows + "}");
        EXPECT_EQ(decoded.ok(), c.expected.has_value()) << c.windows;
        if (decoded && c.expected) {
            EXPECT_EQ(decoded->windows, *c.expected);
        }
    }

    const Case processes[] = {
        {"2147483647", 2147483647},    {"-2147483648", -2147483648LL}, {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"12.5", std::nullopt},
    };
    for (const auto& c : processes) {
        auto decoded =
            ControlCoding::decode<ControlRequest>(R"({"command":"notify","process":)" + c.windows + "}");
        EXPECT_EQ(decoded.ok(), c.expected.has_value()) << c.windows;
        if (decoded && c.expected) {
            EXPECT_EQ(decoded->process, *c.expected);
        }
    }
}

TEST(ControlCodingDecode, EventAndRequestLines) {
    struct Case {
        std::string line;
        std::optional<DecodingError> error;
    };
    const std::string summary =
        R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"M","section":"S","active":true,"windows":1})";
    const Case events[] = {
        {R"({"event":"workspace","workspace":)" + summary + "}", std::nullopt},
        {R"({"event":"paused"})", std::nullopt},
        {R"({"event":"attention","workspace":null,"extra":1})", std::nullopt},
        {R"({"event":"focus"})", DecodingError::unknownCase},
        {R"({"event":"Paused"})", DecodingError::unknownCase},
        {R"({"event":null})", DecodingError::missingField},
        {R"({"workspace":)" + summary + "}", DecodingError::missingField},
        {R"({"event":1})", DecodingError::wrongType},
        {R"({"event":"workspace","workspace":5})", DecodingError::wrongType},
    };
    for (const auto& c : events) {
        auto decoded = ControlCoding::decode<ControlEvent>(c.line);
        EXPECT_EQ(decoded.ok(), !c.error) << c.line;
        if (!decoded && c.error) {
            EXPECT_EQ(decoded.error(), *c.error) << c.line;
        }
    }

    const Case requests[] = {
        {R"({"command":"switch","workspace":"Mail"})", std::nullopt},
        {R"({"command":"notify","kind":"done","activity":"working","cmux":{"tab":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",)"
         R"("pane":"FFEEDDCC-BBAA-9988-7766-554433221100"}})",
         std::nullopt},
        {R"({"command":"switch_"})", DecodingError::unknownCase},
        {R"({"command":"notify","kind":"needsInput"})", DecodingError::unknownCase},
        {R"({"command":"notify","activity":"paused"})", DecodingError::unknownCase},
        {R"({"command":"notify","cmux":{"tab":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}})",
         DecodingError::missingField},
        {R"({"command":"notify","cmux":{"tab":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","pane":"x"}})",
         DecodingError::badValue},
        {R"({"command":"notify","cwd":["/"]})", DecodingError::wrongType},
        {R"({"command":"notify","permission":{"action":"run"}})", DecodingError::missingField},
        {R"({"workspace":"Mail"})", DecodingError::missingField},
    };
    for (const auto& c : requests) {
        auto decoded = ControlCoding::decode<ControlRequest>(c.line);
        EXPECT_EQ(decoded.ok(), !c.error) << c.line;
        if (!decoded && c.error) {
            EXPECT_EQ(decoded.error(), *c.error) << c.line;
        }
    }

    const Case marks[] = {
        {R"({"agent":"a","kind":"done","since":"2025-03-01T14:05:09Z"})", std::nullopt},
        {R"({"agent":"a","kind":"done","since":"2025-03-01T14:05:09.123Z"})", DecodingError::badValue},
        {R"({"agent":"a","kind":"done","since":1740837909})", DecodingError::wrongType},
        {R"({"agent":"a","kind":"done"})", DecodingError::missingField},
        {R"({"agent":"a","kind":"asleep","since":"2025-03-01T14:05:09Z"})", DecodingError::unknownCase},
    };
    for (const auto& c : marks) {
        auto decoded = ControlCoding::decode<Attention>(c.line);
        EXPECT_EQ(decoded.ok(), !c.error) << c.line;
        if (!decoded && c.error) {
            EXPECT_EQ(decoded.error(), *c.error) << c.line;
        }
    }
}

template <class T>
std::string outcome(const Result<T, DecodingError>& result) {
    return result ? "a record" : "error " + std::to_string(static_cast<int>(result.error()));
}

// A line that decodes as a record gives a record whose line reads back as the same record: what the
// reader accepts, the writer can say, and nothing is lost or changed on the way.
template <class T>
bool decodedReadsBack(std::string_view line) {
    const auto decoded = ControlCoding::decode<T>(line);
    if (!decoded) {
        return true;
    }
    const auto result = readsBack(*decoded);
    // A decoded record's texts are UTF-8 and its dates have their four-digit years.
    const bool written = result && ControlCoding::line(*decoded) != "{}\n";
    EXPECT_TRUE(written) << ::testing::PrintToString(std::string(line)) << ": " << result.message();
    return written;
}

bool decodedReadsBackForEveryRecord(std::string_view line) {
    // Not short-circuited: every record reports its own failure.
    const bool response = decodedReadsBack<ControlResponse>(line);
    const bool event = decodedReadsBack<ControlEvent>(line);
    const bool summary = decodedReadsBack<WorkspaceSummary>(line);
    const bool attention = decodedReadsBack<Attention>(line);
    const bool request = decodedReadsBack<ControlRequest>(line);
    const bool permission = decodedReadsBack<AgentPermission>(line);
    return response && event && summary && attention && request && permission;
}

TEST(ControlCodingDecode, TrickyLines) {
    const std::string id = R"("id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")";
    const std::string summary = "{" + id + R"(,"name":"M","section":"S","active":true,"windows":2})";
    const std::string mark = R"({"agent":"a","kind":"done","since":"2025-03-01T14:05:09Z"})";
    std::string deep = R"({"ok":true,"x":)";
    deep.append(5000, '[');
    deep.append(5000, ']');
    deep.push_back('}');
    struct Case {
        std::string line;
        std::optional<DecodingError> response;  // what a ControlResponse reading gives
    };
    const Case cases[] = {
        // The last of repeated keys counts, whatever came before it.
        {R"({"ok":1,"ok":true})", std::nullopt},
        {R"({"ok":true,"ok":1})", DecodingError::wrongType},
        {R"({"ok":true,"ok":null})", DecodingError::missingField},
        {R"({"ok":true,"error":"x","error":null})", std::nullopt},
        {R"({"ok":true,"workspaces":[{"name":"x"}],"workspaces":[)" + summary + "]}", std::nullopt},
        {R"({"ok":true,"workspaces":[)" + summary + R"(],"workspaces":[{}]})", DecodingError::missingField},
        {R"({"ok":true,"workspace":{)" + id +
             R"(,"name":"M","name":null,"section":"S","active":true,"windows":2}})",
         DecodingError::missingField},
        // Several faults: the first field in the record's own order decides, not the first in the text.
        {R"({"workspaces":5,"ok":"x"})", DecodingError::wrongType},
        {R"({"approval":"none","decision":"maybe","error":5,"ok":true})", DecodingError::wrongType},
        {R"({"decision":"maybe","ok":true,"choices":[[1.5]]})", DecodingError::unknownCase},
        {R"({"ok":true,"workspace":{"windows":"2","id":"bad"}})", DecodingError::badValue},
        {R"({"ok":true,"workspace":{"windows":"2","active":true}})", DecodingError::missingField},
        {R"({"ok":true,"workspaces":[{"windows":1.5},{"id":5}]})", DecodingError::missingField},
        {R"({"ok":true,"workspaces":[)" + summary + R"(,{)" + id +
             R"(,"name":"M","section":"S","active":true,"windows":2,"attention":{"agent":"a","kind":"x"}}]})",
         DecodingError::unknownCase},
        // A fault of the text anywhere, even after a fault of a field, makes the line not JSON.
        {R"({"ok":1,"x":tru})", DecodingError::notJSON},
        {R"({"ok":1} x)", DecodingError::notJSON},
        {R"({"ok":"x","error":"\ud800"})", DecodingError::notJSON},
        {R"({"ok":"x","z":1e999})", DecodingError::notJSON},
        {R"({"ok":"x","z":-1e999})", DecodingError::notJSON},
        {R"({"ok":1,"a":[1,]})", DecodingError::notJSON},
        {R"({"ok":true,"workspaces":[{"id":5},{"bad":)"
         "\x01"
         R"(}]})",
         DecodingError::notJSON},
        {R"({"ok":true,"workspaces":[{"id":5}, )", DecodingError::notJSON},
        {R"({"ok":true,})", DecodingError::notJSON},
        {R"({,"ok":true})", DecodingError::notJSON},
        {R"({"ok" true})", DecodingError::notJSON},
        {R"({"ok":true)", DecodingError::notJSON},
        {R"({"ok":true,"error":"a)"
         "\xC3"
         R"("})",
         DecodingError::notJSON},
        {R"({"ok":01})", DecodingError::notJSON},
        {R"({"ok":-})", DecodingError::notJSON},
        {R"({"ok":true,"error":"\x"})", DecodingError::notJSON},
        {std::string(R"({"ok":true})") + '\0', DecodingError::notJSON},
        {std::string(R"({"ok":true,"error":"a)") + '\0' + R"("})", DecodingError::notJSON},
        {"", DecodingError::notJSON},
        {"  \r\n\t", DecodingError::notJSON},
        {"\xEF\xBB\xBF", DecodingError::notJSON},
        {"null", DecodingError::notJSON},
        {R"("ok")", DecodingError::notJSON},
        // Escapes in keys and in the texts of UUIDs, dates and enumerations read as what they stand for.
        {R"({"o\u006b":true,"decision":"allow\u0065d","approval":"\u006danual"})", std::nullopt},
        {R"({"ok\u0000":true})", DecodingError::missingField},
        {R"({"ok":true,"workspace":{"id":"\u00300a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"}})",
         DecodingError::badValue},
        {R"({"ok":true,"workspace":{"id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f\u0039","name":"\u00e9\n",)"
         R"("section":"","active":false,"windows":0}})",
         std::nullopt},
        {R"({"ok":true,"decision":"allowed\u0000"})", DecodingError::unknownCase},
        {"\xEF\xBB\xBF \t\r\n{ \"ok\" : true , \"error\" : null } \r\n", std::nullopt},
        {R"({"":1,"ok":true,"OK":false})", std::nullopt},
        // Numbers: only integers within the field's range.
        {R"({"ok":true,"choices":[[-0,0,9223372036854775807,-9223372036854775808]]})", std::nullopt},
        {R"({"ok":true,"choices":[[-0.0]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[1E2]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[1e-400]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[-9223372036854775809]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[18446744073709551616]]})", DecodingError::badValue},
        {R"({"ok":true,"choices":[[null]]})", DecodingError::wrongType},
        {R"({"ok":true,"choices":[null]})", DecodingError::wrongType},
        {R"({"ok":true,"choices":[[1],"x"]})", DecodingError::wrongType},
        {R"({"ok":true,"choices":[[true]]})", DecodingError::wrongType},
        {R"({"ok":true,"workspaces":[]})", std::nullopt},
        {R"({"ok":true,"workspaces":[[]]})", DecodingError::wrongType},
        // Unknown members of any shape and depth are passed over.
        {R"({"ok":true,"x":{"a":[{},[],"s",1.5e3,true,false,null,{"b":{"c":[]}}]},"y":[[[]]]})",
         std::nullopt},
        {deep, std::nullopt},
        {R"({"ok":true,"workspace":)" + summary.substr(0, summary.size() - 1) + R"(,"host":{"pid":1}}})",
         std::nullopt},
        // Records inside a response are read with their own rules.
        {R"({"ok":true,"workspace":{)" + id +
             R"(,"name":"M","section":"S","active":true,"windows":2,"attention":)" + mark + "}}",
         std::nullopt},
        {R"({"ok":true,"workspace":{)" + id +
             R"(,"name":"M","section":"S","active":true,"windows":2,"attention":{"agent":"a","kind":"done",)"
             R"("since":"2025-03-01T14:05:09.5Z"}}})",
         DecodingError::badValue},
        {mark, DecodingError::missingField},
        {summary, DecodingError::missingField},
        {R"({"event":"workspace","workspace":)" + summary + "}", DecodingError::missingField},
        {R"({"event":"paused","workspace":{"id":"x"},"ok":false})", DecodingError::badValue},
    };
    for (const auto& c : cases) {
        const auto decoded = ControlCoding::decode<ControlResponse>(c.line);
        EXPECT_EQ(decoded.ok(), !c.response) << ::testing::PrintToString(c.line);
        if (!decoded && c.response) {
            EXPECT_EQ(decoded.error(), *c.response) << ::testing::PrintToString(c.line);
        }
        decodedReadsBackForEveryRecord(c.line);
    }
}

TEST(ControlCodingDecode, DecodedLinesOfTheFuzzCorpusReadBack) {
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(TIRVEL_SOURCE_DIR "/Fuzz/corpus/ControlDecodeFuzz")) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        decodedReadsBackForEveryRecord(content);
        ++files;
    }
    EXPECT_GT(files, 0);
}

// Lines built from the records' own keys and from values near the edges of what they accept, some
// with a byte or two changed: most fields decode, so a fault deep inside a record is reached often.
class LineGenerator {
public:
    std::string line() {
        // Mostly answers, the record the tool reads most.
        static const char* const records[] = {"response", "response", "response",  "response",  "summary",
                                              "summary",  "event",    "attention", "attention", "other"};
        std::string text = object(records[below(10)], 0);
        for (int edits = below(8) == 0 ? 1 + below(2) : 0; edits > 0; --edits) {
            static const char pieces[] = "{}[],:\"\\ 0-.e1a";
            const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(text.size()) + 1));
            const char piece = pieces[below(sizeof pieces - 1)];
            switch (below(3)) {
                case 0:
                    if (at < text.size()) {
                        text.erase(at, 1);
                    }
                    break;
                case 1:
                    text.insert(at, 1, piece);
                    break;
                default:
                    if (at < text.size()) {
                        text[at] = piece;
                    }
                    break;
            }
        }
        return text;
    }

private:
    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

    template <std::size_t N>
    const char* pick(const char* const (&choices)[N]) {
        return choices[below(static_cast<int>(N))];
    }

    std::string anyText() {
        static const char* const texts[] = {
            R"("")",
            R"("Mail")",
            R"("caf\u00e9")",
            "\"\xC3\xA9\xF0\x9F\x98\x80\"",
            R"("a\"b\\c\/d\n")",
            R"("\u0000")",
            R"("\ud83d\ude00")",
            R"("needs-input")",
            R"("allowed")",
            R"("manual")",
            R"("paused")",
            R"("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")",
            R"("2025-03-01T14:05:09Z")",
        };
        return pick(texts);
    }

    std::string anyNumber() {
        static const char* const numbers[] = {
            "0",
            "-0",
            "1",
            "-1",
            "42",
            "2.5",
            "1.0",
            "1e2",
            "-0.0",
            "9223372036854775807",
            "9223372036854775808",
            "-9223372036854775808",
            "-9223372036854775809",
            "18446744073709551616",
            "1e-400",
        };
        return pick(numbers);
    }

    // Texts that no JSON reader accepts, inside an otherwise good line.
    std::string broken() {
        static const char* const faults[] = {"tru",         "01",       "-",    "1e400",
                                             R"("\ud800")", "\"\xC3\"", "[1,]", "{\"a\"}"};
        return pick(faults);
    }

    std::string anyValue(int depth) {
        if (below(40) == 0) {
            return broken();
        }
        switch (below(depth < 3 ? 10 : 7)) {
            case 0:
            case 1:
                return anyText();
            case 2:
                return anyNumber();
            case 3:
                return below(2) ? "true" : "false";
            case 4:
                return "null";
            case 5:
                return "[]";
            case 6:
                return "{}";
            case 7:
            case 8: {
                std::string list = "[";
                for (int count = below(3); count > 0; --count) {
                    list += anyValue(depth + 1) + (count > 1 ? "," : "");
                }
                return list + "]";
            }
            default:
                return object("other", depth + 1);
        }
    }

    // A value that mostly fits the field of that name.
    std::string fieldValue(const std::string& key, int depth) {
        if (below(10) == 0 || depth > 3) {
            return anyValue(depth);
        }
        static const char* const booleans[] = {"true", "false"};
        static const char* const ids[] = {
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")", R"("FFEEDDCC-BBAA-9988-7766-554433221100")",
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f\u0039")", R"("0a1b2c3d4e5f60718293a4b5c6d7e8f9")",
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg")"};
        static const char* const dates[] = {R"("2025-03-01T14:05:09Z")", R"("2024-02-29T23:59:59Z")",
                                            R"("2025-02-29T00:00:00Z")", R"("2025-03-01T14:05:09.5Z")",
                                            R"("2025-03-01T14:05:0\u0039Z")"};
        static const char* const kinds[] = {R"("needs-input")", R"("done")", R"("Done")", R"("d\u006fne")"};
        static const char* const decisions[] = {R"("allowed")", R"("denied")", R"("maybe")"};
        static const char* const approvals[] = {R"("auto")", R"("manual")", R"("auto_")"};
        static const char* const events[] = {R"("workspace")", R"("paused")", R"("attention")", R"("focus")"};
        if (key == "ok" || key == "active" || key == "paused") {
            return pick(booleans);
        }
        if (key == "id") {
            return pick(ids);
        }
        if (key == "since") {
            return pick(dates);
        }
        if (key == "kind") {
            return pick(kinds);
        }
        if (key == "decision") {
            return pick(decisions);
        }
        if (key == "approval") {
            return pick(approvals);
        }
        if (key == "event") {
            return pick(events);
        }
        if (key == "windows") {
            return anyNumber();
        }
        if (key == "workspace") {
            return object("summary", depth + 1);
        }
        if (key == "attention") {
            return object("attention", depth + 1);
        }
        if (key == "workspaces" || key == "choices") {
            std::string list = "[";
            for (int count = below(4); count > 0; --count) {
                if (key == "workspaces") {
                    list += object("summary", depth + 1);
                } else {
                    list += "[";
                    for (int inner = below(3); inner > 0; --inner) {
                        list += anyNumber() + (inner > 1 ? "," : "");
                    }
                    list += "]";
                }
                list += count > 1 ? "," : "";
            }
            return list + "]";
        }
        return anyText();
    }

    std::string object(const std::string& record, int depth) {
        static const std::map<std::string, std::vector<std::string>> keys = {
            {"response",
             {"ok", "error", "paused", "workspace", "workspaces", "decision", "choices", "approval"}},
            {"event", {"event", "workspace"}},
            {"summary", {"id", "name", "section", "active", "shortcut", "windows", "project", "attention"}},
            {"attention", {"agent", "kind", "message", "since", "session", "folder"}},
            {"other", {"x", "", "o\\u006b", "ok", "id", "event", "agent", "workspaces"}},
        };
        const std::vector<std::string>& fields = keys.at(record);
        std::vector<std::string> members;
        for (const std::string& key : fields) {
            if (below(20) != 0) {
                members.push_back(key);
            }
        }
        for (int extra = below(3); extra > 0; --extra) {
            // A key of the record again (a repeated member) or one of another.
            members.push_back(below(2)
                                  ? fields[static_cast<std::size_t>(below(static_cast<int>(fields.size())))]
                                  : keys.at("other")[static_cast<std::size_t>(below(8))]);
        }
        std::shuffle(members.begin(), members.end(), random_);
        std::string text = "{";
        for (const std::string& key : members) {
            if (text.size() > 1) {
                text += below(10) ? "," : " , ";
            }
            text += "\"" + key + "\":" + (below(20) == 0 ? "null" : fieldValue(key, depth));
        }
        return text + "}";
    }

    std::mt19937 random_{20261218};
};

TEST(ControlCodingDecode, DecodedGeneratedLinesReadBack) {
    LineGenerator generator;
    std::map<std::string, int> outcomes;
    int mismatches = 0;
    for (int index = 0; index < 4000 && mismatches < 10; ++index) {
        const std::string line = generator.line();
        mismatches += decodedReadsBackForEveryRecord(line) ? 0 : 1;
        outcomes[outcome(ControlCoding::decode<ControlResponse>(line))] += 1;
        outcomes[outcome(ControlCoding::decode<WorkspaceSummary>(line))] += 1;
    }
    // The lines reach every outcome, records as well as every kind of error.
    EXPECT_EQ(outcomes.size(), 6u) << ::testing::PrintToString(outcomes);
    for (const auto& [name, count] : outcomes) {
        EXPECT_GT(count, 20) << name;
    }
}

TEST(ControlCodingDecode, DecodeEachReadsAListOfRecords) {
    const std::string mail =
        R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"Mail","section":"","active":true,"windows":1})";
    const std::string notes =
        R"({"id":"FFEEDDCC-BBAA-9988-7766-554433221100","name":"Notes","section":"S","active":false,"windows":0})";
    WorkspaceSummary mailSummary;
    mailSummary.id = uuid(tabText);
    mailSummary.name = "Mail";
    mailSummary.active = true;
    mailSummary.windows = 1;
    struct Case {
        std::string text;
        // Each element's record (its name) or error; absent when the whole text is refused.
        std::optional<std::vector<std::string>> elements;
    };
    const Case cases[] = {
        {"[]", std::vector<std::string>{}},
        {" [" + mail + "," + notes + "] \n", std::vector<std::string>{"Mail", "Notes"}},
        // An element is read as a line is: faults stay with their element, in order.
        {"[" + mail + R"(,{"name":"x"},5,null,[],{"id":"x"},)" + notes + "]",
         std::vector<std::string>{"Mail", "error 1", "error 0", "error 0", "error 0", "error 4", "Notes"}},
        {R"([{"id":5,"name":"x"}])", std::vector<std::string>{"error 2"}},
        {"", std::nullopt},
        {mail, std::nullopt},
        {"5", std::nullopt},
        // A fault of the text after the elements refuses the whole list.
        {"[" + mail + "] x", std::nullopt},
        {"[" + mail + ",{]", std::nullopt},
        {"[" + mail + ",", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = ControlCoding::decodeEach<WorkspaceSummary>(c.text);
        ASSERT_EQ(decoded.ok(), c.elements.has_value()) << c.text;
        if (!decoded) {
            EXPECT_EQ(decoded.error(), DecodingError::notJSON) << c.text;
            continue;
        }
        std::vector<std::string> elements;
        for (const auto& element : *decoded) {
            elements.push_back(element ? element->name : outcome(element));
        }
        EXPECT_EQ(elements, *c.elements) << c.text;
    }
    EXPECT_EQ(ControlCoding::decodeEach<WorkspaceSummary>("[" + mail + "]").value().at(0).value(),
              mailSummary);
}

TEST(Enumerations, NamesAndCommandLookup) {
    const std::pair<ControlRequest::Command, const char*> commands[] = {
        {ControlRequest::Command::list, "list"},      {ControlRequest::Command::current, "current"},
        {ControlRequest::Command::switch_, "switch"}, {ControlRequest::Command::launch, "launch"},
        {ControlRequest::Command::stop, "stop"},      {ControlRequest::Command::subscribe, "subscribe"},
        {ControlRequest::Command::notify, "notify"},
    };
    for (const auto& [command, text] : commands) {
        EXPECT_EQ(name(command), text);
        EXPECT_EQ(commandNamed(text), command);
    }
    EXPECT_EQ(commandNamed("List"), std::nullopt);
    EXPECT_EQ(commandNamed(""), std::nullopt);
    EXPECT_EQ(name(AttentionKind::needsInput), "needs-input");
    EXPECT_EQ(name(AttentionKind::done), "done");
    EXPECT_EQ(name(AgentActivity::started), "started");
    EXPECT_EQ(name(AgentActivity::working), "working");
    EXPECT_EQ(name(AgentActivity::ended), "ended");
    EXPECT_EQ(name(ControlEvent::Kind::workspace), "workspace");
    EXPECT_EQ(name(ControlEvent::Kind::paused), "paused");
    EXPECT_EQ(name(ControlEvent::Kind::attention), "attention");
}

TEST(Records, ConstructorsAndEquality) {
    const ControlResponse failed = ControlResponse::failure("Nope");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Nope");
    ControlResponse expected;
    expected.error = "Nope";
    EXPECT_EQ(failed, expected);

    const ControlEvent event(ControlEvent::Kind::attention);
    EXPECT_EQ(event.event, ControlEvent::Kind::attention);
    EXPECT_EQ(event.workspace, std::nullopt);

    const CmuxPane pane{uuid(tabText), uuid(paneText)};
    EXPECT_EQ(AgentHost::cmux(1, pane), AgentHost::cmux(1, pane));
    EXPECT_NE(AgentHost::cmux(1, pane), AgentHost::cmux(2, pane));
    EXPECT_NE(AgentHost::cmux(1, pane), AgentHost::cmux(1, CmuxPane{pane.pane, pane.tab}));
    EXPECT_EQ(AgentHost::tmux("/dev/ttys001", 5), AgentHost::tmux("/dev/ttys001", 5));
    EXPECT_NE(AgentHost::tmux("/dev/ttys001", 5), AgentHost::tmux("/dev/ttys002", 5));
    EXPECT_EQ(AgentHost::application("com.apple.Terminal", 9),
              AgentHost::application("com.apple.Terminal", 9));
    EXPECT_NE(AgentHost::application("com.apple.Terminal", 9),
              AgentHost::application("com.apple.Terminal", 8));
    // Same payload numbers in different cases are different hosts.
    EXPECT_NE(AgentHost::application("", 1), AgentHost::cmux(1, CmuxPane{}));
    // Storage a case does not use takes no part in equality.
    AgentHost stray = AgentHost::application("x", 1);
    stray.tty = "/dev/ttys009";
    EXPECT_EQ(stray, AgentHost::application("x", 1));
}

TEST(CmuxPaneFromEnvironment, NeedsBothUUIDs) {
    const std::string lowerTab = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    struct Case {
        std::map<std::string, std::string> environment;
        bool present;
    };
    const Case cases[] = {
        {{}, false},
        {{{"CMUX_WORKSPACE_ID", tabText}}, false},
        {{{"CMUX_SURFACE_ID", paneText}}, false},
        {{{"CMUX_WORKSPACE_ID", tabText}, {"CMUX_SURFACE_ID", "surface-1"}}, false},
        {{{"CMUX_WORKSPACE_ID", "workspace:1"}, {"CMUX_SURFACE_ID", paneText}}, false},
        {{{"CMUX_WORKSPACE_ID", ""}, {"CMUX_SURFACE_ID", paneText}}, false},
        {{{"CMUX_WORKSPACE_ID", lowerTab}, {"CMUX_SURFACE_ID", paneText}, {"OTHER", "x"}}, true},
    };
    for (const auto& c : cases) {
        auto pane = CmuxPane::fromEnvironment(c.environment);
        ASSERT_EQ(pane.has_value(), c.present) << ::testing::PrintToString(c.environment);
        if (pane) {
            EXPECT_EQ(pane->tab, uuid(tabText));
            EXPECT_EQ(pane->pane, uuid(paneText));
        }
    }
}

TEST(AttentionPhrase, CapitalizesTheFirstCharacter) {
    struct Case {
        std::string agent;
        AttentionKind kind;
        std::string expected;
    };
    const Case cases[] = {
        {"claude", AttentionKind::needsInput, "Claude asks for you"},
        {"codex", AttentionKind::done, "Codex is done"},
        {"Cursor", AttentionKind::done, "Cursor is done"},
        {"", AttentionKind::done, " is done"},
        {"", AttentionKind::needsInput, " asks for you"},
        {"\xC3\x9F"
         "eta",
         AttentionKind::done, "SSeta is done"},
        {"\xC3\xA9lan vital", AttentionKind::needsInput, "\xC3\x89lan vital asks for you"},
        {"9lives", AttentionKind::done, "9lives is done"},
        {"aI", AttentionKind::done, "AI is done"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mark(c.agent, c.kind, at(2025, 1, 1)).phrase(), c.expected) << c.agent;
    }
}

TEST(AttentionWaiting, NeedsInputFirstThenOldestFirstThenListOrder) {
    const UUID a = uuid("00000000-0000-0000-0000-00000000000A");
    const UUID b = uuid("00000000-0000-0000-0000-00000000000B");
    const UUID c = uuid("00000000-0000-0000-0000-00000000000C");
    const UUID d = uuid("00000000-0000-0000-0000-00000000000D");
    const UUID unmarked = uuid("00000000-0000-0000-0000-0000000000EE");
    const std::map<UUID, Attention> marks = {
        {a, mark("a", AttentionKind::done, at(2025, 1, 3))},
        {b, mark("b", AttentionKind::done, at(2025, 1, 1))},
        {c, mark("c", AttentionKind::needsInput, at(2025, 1, 9))},
        {d, mark("d", AttentionKind::done, at(2025, 1, 1))},
    };
    struct Case {
        std::vector<UUID> among;
        std::vector<UUID> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{a, b, c}, {c, b, a}},
        {{unmarked}, {}},
        {{a, unmarked, c}, {c, a}},
        // Equal kind and age keep the order of the list.
        {{d, b}, {d, b}},
        {{b, d}, {b, d}},
        {{a, a, c}, {c, a, a}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Attention::waiting(marks, test.among), test.expected);
    }
    EXPECT_EQ(Attention::waiting({}, {a, b}), std::vector<UUID>{});
}

TEST(ControlSocketPath, FolderThenFlavourThenFileName) {
    EXPECT_EQ(ControlSocket::path("Tirvel", std::string("/Users/me/Library/Application Support")),
              "/Users/me/Library/Application Support/Tirvel/control.sock");
    EXPECT_EQ(ControlSocket::path("Tirvel Dev", std::string("/data/")), "/data/Tirvel Dev/control.sock");

    // Without a folder the platform's own is used.
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    const std::string path = ControlSocket::path("Tirvel");
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
#ifdef __APPLE__
    EXPECT_TRUE(path.ends_with("/Library/Application Support/Tirvel/control.sock")) << path;
#else
    EXPECT_EQ(path, "/xdg/data/Tirvel/control.sock");
#endif
}

}  // namespace
}  // namespace tirvel
