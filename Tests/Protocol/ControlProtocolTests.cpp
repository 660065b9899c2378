/*
 * Checks the values of the control protocol and their form as one line of JSON. Small builders
 * make the values, ControlCoding::line writes them, and the result is compared with exact text and
 * often decoded again and compared with the value it came from. Other tests cover what the lines
 * are built from, UUIDs, dates and names, and the helpers around them: the phrase and order of
 * attention marks, the pane found in an environment, and the socket's path. The tests share only
 * the constants and builders at the top, so they can run in any order.
 */
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include "Protocol/ReadsBack.hpp"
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

using testing::readsBack;

using namespace std::chrono;

// Upper case, as UUID::text writes it, so both constants can stand directly in expected JSON. The
// two differ in every byte, so a tab and a pane that were swapped would show.
const char* const tabText = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
const char* const paneText = "FFEEDDCC-BBAA-9988-7766-554433221100";

// A text that does not parse fails the test without ending it; the zero UUID returned then keeps
// the caller from reading an empty optional.
UUID uuid(std::string_view text) {
    auto parsed = UUID::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(UUID{});
}

// Built from a calendar day plus durations, so a time before 1970 comes out right too: the day
// gives a negative count and the hours are added to it. For 1969-12-31 23:59:59.500 that is minus
// one day plus 86399.5 seconds, or half a second before the epoch.
Date at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return Date{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
           milliseconds{ms};
}

ControlRequest request(ControlRequest::Command command) {
    ControlRequest value;
    value.command = command;
    return value;
}

// Sets only the members that a mark's line always shows in these tests; message, session, folder
// and host stay at their defaults until a test fills them in.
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
    // The bytes follow the text from left to right: the first two digits are byte 0 and the last
    // two are byte 15, with no swapping within groups.
    EXPECT_EQ(lower->bytes[0], 0x0A);
    EXPECT_EQ(lower->bytes[15], 0xF9);

    // Held as std::string so that the text with a NUL in its last place keeps its full 36
    // characters. The entry with a leading space is also 36 long, so a check of the length alone
    // would let both through. The last literal is split because a hex escape would otherwise take
    // the following B5C6 as more of its digits.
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
        // A wrong digit in the first place of a group, the last place of one, or beyond ASCII.
        "xA1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
        "0A1B2C3D-4E5F-607--8293-A4B5C6D7E8F9",
        "0A1B2C3D-4E5F-6071-8293-\xC3\xA4"
        "B5C6D7E8F9",
    };
    // Printed through PrintToString so that a NUL or a byte beyond ASCII can be seen in the
    // failure message.
    for (const auto& text : bad) {
        EXPECT_EQ(UUID::parse(text), std::nullopt) << ::testing::PrintToString(text);
    }
}

// Digits are judged many at a time: each byte value, in each place a digit can take, must be read
// on its own merits, whatever its neighbours are.
TEST(UUIDText, JudgesEveryByteInEveryDigitPlace) {
    const std::string base = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    const auto original = UUID::parse(base);
    ASSERT_TRUE(original);
    // Counts hex digits only, while place also counts hyphens. Place 9, just after the first
    // hyphen, is digit 8 and so the high half of byte 4.
    std::size_t digit = 0;
    for (std::size_t place = 0; place < base.size(); ++place) {
        if (base[place] == '-') {
            continue;
        }
        for (int byte = 0; byte < 256; ++byte) {
            std::string text = base;
            text[place] = static_cast<char>(byte);
            // The expected value is worked out here without the parser, with -1 for whatever is
            // not a hex digit; a hyphen standing in a digit's place is one of those.
            const int value = byte >= '0' && byte <= '9'   ? byte - '0'
                              : byte >= 'a' && byte <= 'f' ? byte - 'a' + 10
                              : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10
                                                           : -1;
            const auto parsed = UUID::parse(text);
            if (value < 0) {
                EXPECT_EQ(parsed, std::nullopt) << place << " " << byte;
                continue;
            }
            ASSERT_TRUE(parsed) << place << " " << byte;
            // Only half a byte may differ from the original. An 'f' in place 0 turns 0x0A into
            // (0x0A & 0x0F) | 0xF0 = 0xFA, and in place 1 into (0x0A & 0xF0) | 0x0F = 0x0F.
            UUID expected = *original;
            auto& target = expected.bytes[digit / 2];
            target = static_cast<std::uint8_t>(digit % 2 == 0 ? (target & 0x0F) | value << 4
                                                              : (target & 0xF0) | value);
            EXPECT_EQ(*parsed, expected) << place << " " << byte;
        }
        ++digit;
    }
    // Guards the loop itself: had it skipped a digit, the checks above would pass without having
    // covered it.
    EXPECT_EQ(digit, 32u);
}

// Sets and maps of workspaces are keyed by UUID: the order is that of the bytes as unsigned numbers,
// first byte first, whatever the platform's char.
TEST(UUIDOrder, BytesAsUnsignedNumbersFirstByteFirst) {
    // Neighbours are picked to catch a wrong order. The second ends in FF and the third has 01 one
    // byte earlier, so comparing from the last byte would swap them. 7F and 80 would swap if bytes
    // were compared as signed, and the last two differ only in their final byte.
    const std::vector<std::string> ascending = {
        "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-0000000000FF",
        "00000000-0000-0000-0000-000000000100", "7F000000-0000-0000-0000-FFFFFFFFFFFF",
        "80000000-0000-0000-0000-000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE",
        "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        // Every pair is compared both ways round and with itself, so the test also shows that no
        // UUID is less than itself and that exactly one of two different ones is less.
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
        // Reading gives the whole second at or before the date. Half a second before 1970 must go
        // down to -1 second, 23:59:59; rounding toward zero would give 0, which is midnight of
        // 1970-01-01.
        EXPECT_EQ(parseISO8601(c.text), floor<seconds>(c.date)) << c.text;
    }
    // The year has exactly four digits, so dates before year 0 or after 9999 have no text and come
    // out empty.
    EXPECT_EQ(iso8601(at(10000, 1, 1)), "");
    EXPECT_EQ(iso8601(at(-1, 12, 31)), "");

    // One layout is read and nothing near it: no fraction, offset, lower-case letters, sign or
    // trailing space. The fields must also name a real time: 2025 has no 29 February, though 2024
    // above has one, and hour 24 and second 60 are refused.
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
    // A negative number must keep its sign on the way out and back.
    notify.process = -42;

    // Sets every kind of member at once, so its expected line fixes the order of the whole request
    // by name, whatever order the members are assigned in here.
    ControlRequest everything = request(ControlRequest::Command::notify);
    everything.workspace = "Mail";
    everything.agent = "codex";
    everything.cwd = "/w";
    everything.kind = AttentionKind::done;
    everything.message = "m";
    everything.session = "s";
    everything.process = 2147483647;
    // The tab comes first in the record, but the line has pane before tab, since nested objects
    // are sorted as well.
    everything.cmux = CmuxPane{uuid(tabText), uuid(paneText)};
    everything.activity = AgentActivity::working;
    everything.task = "t";
    // Note, folder and questions are left empty and so do not appear in the line, while the line's
    // kind, also left at its default, is written as "plain".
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
        // The expected texts carry no newline; line adds the one that ends a message, and decode
        // below is given the text without it.
        EXPECT_EQ(ControlCoding::line(c.value), c.expected + "\n");
        // What is written reads back as the same request.
        auto back = ControlCoding::decode<ControlRequest>(c.expected);
        // Ends the test here if decoding fails, because the next line reads the decoded value.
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
    // The 250 milliseconds are there to be lost: the line has only 14:05:09, so the comparison
    // after decoding has to allow for it.
    Attention waitingMark = mark("claude", AttentionKind::needsInput, at(2025, 3, 1, 14, 5, 9, 250));
    waitingMark.message = "Needs you";
    waitingMark.session = "abc";
    waitingMark.folder = "/Users/me/src";
    mail.attention = waitingMark;

    // The counterpart of the full summary: its unset shortcut, project and attention are left out
    // of the line, but an empty section, a false active and a count of zero are still written.
    WorkspaceSummary notes;
    notes.id = uuid(paneText);
    notes.name = "Notes";
    notes.section = "";
    notes.windows = 0;

    ControlResponse full;
    full.ok = true;
    full.error = "careful";
    // An optional that holds false is written as "paused":false; only one that holds nothing is
    // left out, as in the answer below.
    full.paused = false;
    full.workspace = notes;
    full.workspaces = std::vector<WorkspaceSummary>{mail, notes};
    full.decision = PermissionAnswer::allowed;
    // An empty inner list and a negative number must both survive, so that the position of each
    // list among the others is kept.
    full.choices = std::vector<std::vector<std::int64_t>>{{0, 2}, {}, {-1}};
    full.approval = PlanApproval::auto_;

    // Takes the other decision and approval, and leaves the rest unset to show that those two can
    // stand without a workspace or an error.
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
    // An event without a workspace is written as its name alone, not with a null member.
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

// The host is known only to the side that holds the mark. A decoded mark therefore has none, and
// equals the original only once the host is taken away.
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
    // Shows that equality does look at the host; without this, the comparison above could pass
    // merely because the host is ignored.
    EXPECT_NE(*back, withHost);
}

// A workspace's mark is held apart from the record; copies must still be values of their own.
TEST(WorkspaceSummaryValue, CopiesHoldTheirOwnMark) {
    WorkspaceSummary marked;
    marked.attention = mark("claude", AttentionKind::done, at(2025, 3, 1));
    WorkspaceSummary copy = marked;
    // Changing the mark through the copy would change the original too if both shared one stored
    // mark.
    copy.attention->agent = "codex";
    EXPECT_EQ(marked.attention->agent, "claude");
    EXPECT_NE(copy, marked);

    // Assignment replaces a mark that is already there, a different path from the copy
    // construction above.
    copy = marked;
    EXPECT_EQ(copy, marked);
    // Clearing the copy must leave the original marked, which the last check of this group
    // confirms.
    copy.attention = std::nullopt;
    EXPECT_FALSE(copy.attention);
    EXPECT_EQ(copy.attention, std::nullopt);
    EXPECT_NE(copy, marked);
    EXPECT_TRUE(marked.attention);

    // The moved-from record is not looked at again; only the mark's arrival in the new one
    // matters.
    WorkspaceSummary moved = std::move(marked);
    EXPECT_EQ(moved.attention, mark("claude", AttentionKind::done, at(2025, 3, 1)));
}

TEST(ControlCodingLine, ValuesThatCannotBeWrittenBecomeAnEmptyObject) {
    ControlRequest badText = request(ControlRequest::Command::notify);
    // The first two bytes of a three-byte character. One such text gives up the whole line, so a
    // reader is never handed a request with a member silently missing.
    badText.message = "cut \xE2\x82";
    EXPECT_EQ(ControlCoding::line(badText), "{}\n");

    ControlRequest badNested = request(ControlRequest::Command::notify);
    // The bad byte sits inside a list inside the permission, so the failure has to travel up from
    // the nested value to the outermost object.
    badNested.permission =
        AgentPermission{AgentPermission::Action::run, "x", {}, {{"\xFF", {}}}, {}, true, {}};
    EXPECT_EQ(ControlCoding::line(badNested), "{}\n");

    WorkspaceSummary farFuture;
    // Year 10000 has no ISO text, as the date tests show, so a date can make a record unwritable
    // just as a text can, both deep in a response and in the mark's own line.
    farFuture.attention = mark("claude", AttentionKind::done, at(10000, 1, 1));
    ControlResponse response;
    response.workspaces = std::vector<WorkspaceSummary>{farFuture};
    EXPECT_EQ(ControlCoding::line(response), "{}\n");
    EXPECT_EQ(ControlCoding::line(*farFuture.attention), "{}\n");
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
    // Grows past 100000 bytes, with quotes, backslashes, tabs and multi-byte characters in every
    // piece, so escaping goes on throughout a long text and not just near its start.
    for (int index = 0; longText.size() < 100000; ++index) {
        longText += "line " + std::to_string(index) + " \"q\" \\ / \t caf\xC3\xA9 \xE2\x80\xA8\n";
    }
    // Six of these fourteen are not UTF-8: the lone FF, the four kinds of malformed sequence after
    // it, and the long text whose bad byte comes only at the very end. The explicit length of 10
    // keeps the text with a NUL from ending at it.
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
    // The smallest 32-bit number, whose magnitude does not fit in the same type, so writing it by
    // negating it first would overflow.
    full.process = std::numeric_limits<std::int32_t>::min();
    full.cmux = CmuxPane{uuid(tabText), uuid(paneText)};
    full.activity = AgentActivity::working;
    full.task = "t";
    AgentPermission permission{AgentPermission::Action::ask, "subject", "note", {}, "/f", false, {}};
    permission.lines = {{"a", AgentPermission::Line::Kind::added},
                        {"r", AgentPermission::Line::Kind::removed}};
    // One option has a detail and the other has none, and the second question in the list is left
    // entirely at its defaults, so present, absent and empty parts appear side by side.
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
    // Used for both halves of the test. The permission is also checked alone because it can be
    // written as a line of its own.
    auto check = [&](const ControlRequest& value) {
        EXPECT_TRUE(readsBack(value));
        if (value.permission) {
            EXPECT_TRUE(readsBack(*value.permission));
        }
    };
    // Counts the lines that came out as the empty object. Six invalid texts in fifteen places must
    // give 90 out of 210, so neither a writer that refuses too much nor one that lets a bad text
    // through can pass.
    int empties = 0;
    for (const std::string& text : texts) {
        for (const auto& place : places) {
            // Starts again from the full request each time, so one replaced text never hides the
            // effect of another.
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
    // Each of the first twelve shapes loses a single member, so a missing one is always read
    // between others that are present.
    shapes[0].workspace.reset();
    shapes[1].agent.reset();
    shapes[2].cwd.reset();
    shapes[3].kind.reset();
    shapes[4].message.reset();
    shapes[5].session.reset();
    // Set to zero rather than reset like its neighbours; a request with zero here must read back
    // equal as well.
    shapes[6].process = 0;
    shapes[7].cmux.reset();
    shapes[8].activity.reset();
    shapes[9].task.reset();
    shapes[10].permission.reset();
    shapes[11].toolCall.reset();
    // Strips the permission down to its subject, action and complete flag, with no lines and no
    // optional parts.
    shapes[12].permission->lines.clear();
    shapes[12].permission->questions.reset();
    shapes[12].permission->note.reset();
    shapes[12].permission->folder.reset();
    // A list of questions that is there but empty is a different value from the absent one in the
    // shape before, and the line has to keep them apart.
    shapes[13].permission->questions = std::vector<AgentPermission::Question>{};
    shapes.push_back(request(ControlRequest::Command::list));
    shapes.push_back(request(ControlRequest::Command::switch_));
    shapes.back().workspace = "Mail";
    for (const ControlRequest& value : shapes) {
        check(value);
    }
}

TEST(Enumerations, NamesAndCommandLookup) {
    const std::pair<ControlRequest::Command, const char*> commands[] = {
        {ControlRequest::Command::list, "list"},      {ControlRequest::Command::current, "current"},
        {ControlRequest::Command::switch_, "switch"}, {ControlRequest::Command::launch, "launch"},
        {ControlRequest::Command::stop, "stop"},      {ControlRequest::Command::subscribe, "subscribe"},
        {ControlRequest::Command::notify, "notify"},
    };
    // Checks the table in both directions, so a name that is written is also one that is found
    // again. The trailing underscore of switch_ belongs to C++ only and is not part of the name.
    for (const auto& [command, text] : commands) {
        EXPECT_EQ(name(command), text);
        EXPECT_EQ(commandNamed(text), command);
    }
    // The lookup respects case and has no default: an unknown or empty name gives nothing.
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
    // The same two UUIDs with tab and pane exchanged make a different host, so equality compares
    // them by role.
    EXPECT_NE(AgentHost::cmux(1, pane), AgentHost::cmux(1, CmuxPane{pane.pane, pane.tab}));
    EXPECT_EQ(AgentHost::tmux("/dev/ttys001", 5), AgentHost::tmux("/dev/ttys001", 5));
    EXPECT_NE(AgentHost::tmux("/dev/ttys001", 5), AgentHost::tmux("/dev/ttys002", 5));
    EXPECT_EQ(AgentHost::application("com.apple.Terminal", 9),
              AgentHost::application("com.apple.Terminal", 9));
    EXPECT_NE(AgentHost::application("com.apple.Terminal", 9),
              AgentHost::application("com.apple.Terminal", 8));
    // Same payload numbers in different cases are different hosts.
    EXPECT_NE(AgentHost::application("", 1), AgentHost::cmux(1, CmuxPane{}));
    // Each case holds its own payload, under the case it was made as.
    EXPECT_EQ(AgentHost::tmux("/dev/ttys001", 5).kind(), AgentHost::Case::tmux);
    EXPECT_EQ(std::get<AgentHost::Cmux>(AgentHost::cmux(1, pane).payload).pane, pane);
    // A host made without arguments falls under the application case, so that is the kind to
    // expect from an unfilled value.
    EXPECT_EQ(AgentHost().kind(), AgentHost::Case::application);
}

TEST(CmuxPaneFromEnvironment, NeedsBothUUIDs) {
    // Lower case on purpose: the UUIDs are compared as values, so the pane found must equal the
    // one parsed from the upper-case constant.
    const std::string lowerTab = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    struct Case {
        std::map<std::string, std::string> environment;
        bool present;
    };
    // Both variables must be there and both must parse; a short reference such as "surface-1" or
    // an empty value counts the same as a missing variable. Other variables are ignored.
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
    // Only the first character changes, and it may take several bytes or grow: the sharp s becomes
    // SS, and C3 A9 becomes C3 89. A digit stays as it is, "aI" keeps its second letter, and an
    // empty agent leaves the phrase with its leading space. The sharp s literal is split so that
    // its hex escape does not swallow the 'e' of "eta".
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
    // The mark that needs input is the newest, so it can come first only by its kind; b and d
    // share a date, so only their place in the list can decide between them.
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
    // For a, b, c the result is c for its kind, then b from 1 January, then a from 3 January.
    // Workspaces without a mark drop out, and one listed twice is returned twice.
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
    // A slash at the end of the folder is not doubled in the path.
    EXPECT_EQ(ControlSocket::path("Tirvel Dev", std::string("/data/")), "/data/Tirvel Dev/control.sock");

    // Without a folder the platform's own is used.
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has changed the variable.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    const std::string path = ControlSocket::path("Tirvel");
    // Puts the environment back as it was, telling unset from set, since the variable belongs to
    // the whole process and later tests would see the change.
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
#ifdef __APPLE__
    // Here the path does not follow XDG_DATA_HOME, and only its end is checked because the
    // beginning depends on the user's home folder.
    EXPECT_TRUE(path.ends_with("/Library/Application Support/Tirvel/control.sock")) << path;
#else
    EXPECT_EQ(path, "/xdg/data/Tirvel/control.sock");
#endif
}

}  // namespace
}  // namespace tirvel
