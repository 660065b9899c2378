// Reading control lines: what each record's line decodes to and which fault refuses it, and the round
// trip, where a line that decodes to a record is written again and read back to the same record, over
// tricky lines, the fuzz corpus and generated lines.

#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include "Protocol/ReadsBack.hpp"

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

// The JSON lines below often spell this same UUID in lower case and still expect a record holding
// this value, so reading an id must not depend on the case of its hex digits.
const char* const tabText = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

// A text that does not parse is reported as a test failure but does not stop the caller: it gets a
// default UUID back, and the comparisons that follow then run against that.
UUID uuid(std::string_view text) {
    auto parsed = UUID::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(UUID{});
}

// Two tables drive this test. The first pairs a line with the whole record it must give, compared
// field by field through the record's equality; the second pairs a line with the single error that
// must refuse it.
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
    // An error text beside ok true is a legal answer. The two fields are read independently, so
    // the reader must not turn such a line into a failure.
    ControlResponse warned = plain;
    warned.error = "Heads up";
    ControlResponse listed = plain;
    // The same summary stands twice on purpose: a list keeps repeated elements and their count,
    // and nothing merges records that share an id.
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
    // These rows fix what the reader tolerates: whitespace around tokens, a trailing carriage
    // return, members it does not know, and null for an optional field, which gives the same
    // record as leaving the field out.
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
        // An assertion rather than an expectation, because the next line dereferences the result,
        // which holds no record when decoding failed.
        ASSERT_TRUE(decoded) << c.line;
        EXPECT_EQ(*decoded, c.expected) << c.line;
    }

    struct Bad {
        std::string line;
        DecodingError error;
    };
    // The errors divide by how far a value gets. Null or absence in a required field is
    // missingField, but null as a list element is wrongType. A string where a number belongs is
    // wrongType, while 1.5, 1.0 and 2e0 are numbers not written as integers and so badValue, as is
    // 9223372036854775808, one past the 64-bit maximum. An enumeration text that differs by a
    // capital or a trailing underscore is unknownCase.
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

// The same idea is checked for two widths: windows takes the 64-bit range and process the 32-bit
// one. Each table holds both limits and the first number beyond each, so a narrowing or wrapping
// conversion would show up as a wrong value or a wrongly accepted line.
TEST(ControlCodingDecode, IntegersWithinTheirFields) {
    const std::string id =
        R"("id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"","section":"","active":false)";
    struct Case {
        std::string windows;
        // Absent means the line must be refused. This test does not look at which error refuses
        // it.
        std::optional<std::int64_t> expected;
    };
    // 18446744073709551616 is 2 to the 64th, which would wrap to 0 in unsigned 64-bit arithmetic.
    // 3.0 and 1e2 have whole values but are refused all the same, because the way the number is
    // written decides.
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
        // Both sides are tested before either is dereferenced, so a mismatch is reported by the
        // expectation above and the loop goes on to the remaining rows.
        if (decoded && c.expected) {
            EXPECT_EQ(decoded->windows, *c.expected);
        }
    }

    // The windows member of Case carries the text for process here. 2147483647 and -2147483648
    // must pass and their neighbours 2147483648 and -2147483649 must not, although all four fit
    // the 64-bit type that holds the expected value.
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

// Three record types share one table shape, in which an absent error means the line must decode.
// The decoded contents are not compared here, just acceptance or the exact error.
TEST(ControlCodingDecode, EventAndRequestLines) {
    struct Case {
        std::string line;
        std::optional<DecodingError> error;
    };
    const std::string summary =
        R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"M","section":"S","active":true,"windows":1})";
    // The workspace of an event is optional, whatever the event's name: it may be left out or
    // null. When it is present it must still be an object, so 5 is refused even though the event
    // itself is known.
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

    // Texts are matched in their wire spelling, so needsInput is refused where the generator
    // further down uses needs-input. An optional nested record may be absent, but once it is
    // present its own required fields apply: cmux with a tab and no pane is missingField, not a
    // request without cmux.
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

    // A date is a text with whole seconds and a Z. The fraction .123 makes it badValue. The number
    // 1740837909 is the same moment counted in seconds since 1970, yet it is wrongType, because no
    // number is taken for a date.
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

// Turns a result into a label that can serve as a map key or be compared in a list. The digit is
// the enumerator's numeric value, so reordering DecodingError changes the labels that
// DecodeEachReadsAListOfRecords expects.
template <class T>
std::string outcome(const Result<T, DecodingError>& result) {
    return result ? "a record" : "error " + std::to_string(static_cast<int>(result.error()));
}

// A line that decodes as a record gives a record whose line reads back as the same record: what the
// reader accepts, the writer can say, and nothing is lost or changed on the way.
template <class T>
bool decodedReadsBack(std::string_view line) {
    const auto decoded = ControlCoding::decode<T>(line);
    // A refused line has no record to write again, so it counts as a pass. The callers rely on
    // this, since they offer each line to several record types whose required fields differ.
    if (!decoded) {
        return true;
    }
    // Two conditions must hold: the record survives being written and read, and the written line
    // is not a bare empty object. The second catches a record that was not really written,
    // whatever the comparison said.
    const auto result = readsBack(*decoded);
    // A decoded record's texts are UTF-8 and its dates have their four-digit years.
    const bool written = result && ControlCoding::line(*decoded) != "{}\n";
    // PrintToString escapes unprintable bytes, so a line holding a NUL or broken UTF-8 stays
    // readable in the failure message.
    EXPECT_TRUE(written) << ::testing::PrintToString(std::string(line)) << ": " << result.message();
    return written;
}

// Offers one line to six record types and returns true if none of them decoded it to a record that
// failed the round trip. A new record type needs its own call here and its own term in the result.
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

// Each line is read as a ControlResponse and checked against the expected outcome, then put
// through the round trip for the other record types too. A line that is a fault here may thus
// still be a good record there, such as the lone attention mark.
TEST(ControlCodingDecode, TrickyLines) {
    const std::string id = R"("id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")";
    const std::string summary = "{" + id + R"(,"name":"M","section":"S","active":true,"windows":2})";
    const std::string mark = R"({"agent":"a","kind":"done","since":"2025-03-01T14:05:09Z"})";
    // Builds an unknown member holding 5000 nested arrays, closed properly, so the line is valid
    // JSON and must decode. It guards against a reader that limits depth, or that runs out of
    // stack when it passes over what it does not need.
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
        {R"({"ok":true,"workspace":)" + summary + R"(,"workspace":{"name":"x"}})",
         DecodingError::missingField},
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
        // An absent expected error means the line must decode, so the two flags have to be
        // opposites. The error itself is compared further down, and only if there is one on both
        // sides.
        EXPECT_EQ(decoded.ok(), !c.response) << ::testing::PrintToString(c.line);
        if (!decoded && c.response) {
            EXPECT_EQ(decoded.error(), *c.response) << ::testing::PrintToString(c.line);
        }
        // The returned flag can be ignored, as the function has already reported each failure
        // itself.
        decodedReadsBackForEveryRecord(c.line);
    }
}

// The corpus files need no expected outcome: whatever bytes they hold, a record decoded from them
// must survive the round trip. TIRVEL_SOURCE_DIR has to be defined by the build as a string
// literal, because it is joined to the path at compile time. A missing directory makes the
// iterator throw, which fails the test.
TEST(ControlCodingDecode, DecodedLinesOfTheFuzzCorpusReadBack) {
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(TIRVEL_SOURCE_DIR "/Fuzz/corpus/ControlDecodeFuzz")) {
        // Binary mode keeps carriage returns and other bytes as they are stored, with no newline
        // translation on platforms that do it.
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        decodedReadsBackForEveryRecord(content);
        ++files;
    }
    // Without this an empty directory would pass, having checked nothing.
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
        // Of the ten slots four are responses, two summaries, two attentions, one an event and one
        // a mix of unrelated keys. Repeating a name in the array is what gives it weight.
        std::string text = object(records[below(10)], 0);
        // About one line in eight is edited, once or twice. The rest stay as built, so that enough
        // lines still decode.
        for (int edits = below(8) == 0 ? 1 + below(2) : 0; edits > 0; --edits) {
            static const char pieces[] = "{}[],:\"\\ 0-.e1a";
            // The position may equal the length. Inserting there appends, while erasing and
            // overwriting need an existing character and are skipped by their guards.
            const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(text.size()) + 1));
            // The subtraction leaves out the literal's terminating NUL, so that byte is never
            // drawn as a piece.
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
    // Gives a number from 0 to bound - 1, so bound must be at least 1. Each call advances the one
    // shared random engine: adding, removing or reordering a draw changes everything generated
    // after it.
    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

    template <std::size_t N>
    const char* pick(const char* const (&choices)[N]) {
        return choices[below(static_cast<int>(N))];
    }

    // The entries are finished JSON tokens with their quotes, ready to be pasted after a colon.
    // Some are a valid enumeration text, UUID or date, so a field filled at random sometimes still
    // decodes.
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

    // Seven of the fifteen are integers a 64-bit field can hold: 0, -0, 1, -1, 42 and the two
    // limits. The others are valid JSON numbers that such a field refuses, so they yield badValue
    // and not a fault of the text.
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
        // The draw is made anew for each nested value, so a large value is more likely to contain
        // a fault than a single token is.
        if (below(40) == 0) {
            return broken();
        }
        // From depth 3 on only the first seven cases can be drawn. They leave out filled lists and
        // objects, which is what brings the recursion to an end.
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
                    // The count runs down to 1, so the comma follows each element but the last.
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
        // One value in ten ignores the key, which produces wrong types in known fields. Beyond
        // depth 3 this path is forced, because a summary holds an attention and other keys hold
        // summaries, and the nesting has to stop.
        if (below(10) == 0 || depth > 3) {
            return anyValue(depth);
        }
        static const char* const booleans[] = {"true", "false"};
        static const char* const ids[] = {
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")", R"("FFEEDDCC-BBAA-9988-7766-554433221100")",
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f\u0039")", R"("0a1b2c3d4e5f60718293a4b5c6d7e8f9")",
            R"("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg")"};
        // 2024 is a leap year and 2025 is not, so February 29 exists in the second date and not in
        // the third. The fourth carries a fraction of a second, and the last hides its final digit
        // in an escape.
        static const char* const dates[] = {R"("2025-03-01T14:05:09Z")", R"("2024-02-29T23:59:59Z")",
                                            R"("2025-02-29T00:00:00Z")", R"("2025-03-01T14:05:09.5Z")",
                                            R"("2025-03-01T14:05:0\u0039Z")"};
        // The last entry reads as done once its escape is resolved, while Done differs by its
        // capital.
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
        // Both keys hold a list of up to three elements. A workspaces element is a summary object;
        // a choices element is a list of up to two numbers, which may be empty.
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
        // Keys with no branch above end here, including the free texts such as name and message.
        // The escaped spelling of ok does too, since keys are compared here as raw text: it gets a
        // string, which a reader that resolves the escape finds under ok.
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
            // Each key is dropped about one time in twenty, which is where missing required fields
            // come from.
            if (below(20) != 0) {
                members.push_back(key);
            }
        }
        // Up to two further members are added. The bound 8 is the number of keys listed under
        // other and must change along with that list, or the index could run past its end or miss
        // new keys.
        for (int extra = below(3); extra > 0; --extra) {
            // A key of the record again (a repeated member) or one of another.
            members.push_back(below(2)
                                  ? fields[static_cast<std::size_t>(below(static_cast<int>(fields.size())))]
                                  : keys.at("other")[static_cast<std::size_t>(below(8))]);
        }
        // Shuffling separates the order in the text from the record's own order and decides which
        // of two repeated members comes last, and so counts.
        std::shuffle(members.begin(), members.end(), random_);
        std::string text = "{";
        for (const std::string& key : members) {
            // The text is longer than its opening brace once a member has been written, so the
            // first member gets no comma before it, even when its key is empty.
            if (text.size() > 1) {
                text += below(10) ? "," : " , ";
            }
            // One value in twenty is null whatever the key, which reads as absent for an optional
            // field and as missing for a required one.
            text += "\"" + key + "\":" + (below(20) == 0 ? "null" : fieldValue(key, depth));
        }
        return text + "}";
    }

    // The fixed seed repeats the same lines on each run, so a failure can be reproduced. Another
    // standard library may give other lines, as it may implement the distributions and the shuffle
    // differently.
    std::mt19937 random_{20261218};
};

// Checks the round trip over 4000 generated lines and also that the generator earns its keep, by
// tallying what the lines decode to.
TEST(ControlCodingDecode, DecodedGeneratedLinesReadBack) {
    LineGenerator generator;
    std::map<std::string, int> outcomes;
    int mismatches = 0;
    // Stops after ten bad lines, so that one broken rule does not flood the output with thousands
    // of messages. The tallies are then incomplete, and the checks after the loop may fail as
    // well.
    for (int index = 0; index < 4000 && mismatches < 10; ++index) {
        const std::string line = generator.line();
        mismatches += decodedReadsBackForEveryRecord(line) ? 0 : 1;
        // Both record types share one tally, so a full run counts 8000 outcomes.
        outcomes[outcome(ControlCoding::decode<ControlResponse>(line))] += 1;
        outcomes[outcome(ControlCoding::decode<WorkspaceSummary>(line))] += 1;
    }
    // The lines reach every outcome, records as well as every kind of error.
    EXPECT_EQ(outcomes.size(), 6u) << ::testing::PrintToString(outcomes);
    // A floor for each outcome: appearing once or twice would not be enough to say the generator
    // reaches it regularly. Changing the generator's odds can make this fail without any fault in
    // the decoder.
    for (const auto& [name, count] : outcomes) {
        EXPECT_GT(count, 20) << name;
    }
}

// decodeEach has two levels of result: one for the text as a whole, and one for each element. A
// bad element must not cost its neighbours, unlike a workspaces list inside a response, where one
// bad element refuses the message.
TEST(ControlCodingDecode, DecodeEachReadsAListOfRecords) {
    const std::string mail =
        R"({"id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","name":"Mail","section":"","active":true,"windows":1})";
    const std::string notes =
        R"({"id":"FFEEDDCC-BBAA-9988-7766-554433221100","name":"Notes","section":"S","active":false,"windows":0})";
    // The section is left at its default, which has to equal the empty section in the line.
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
    // The labels come from outcome: 0 is notJSON, 1 missingField, 2 wrongType and 4 badValue. The
    // elements 5, null and [] give 0 because an element that is not an object is refused as such a
    // line would be. An object with id 5 and no section gives 2, since id is read first.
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
        // The loop body needs both sides to agree from here on: a decoded list is compared with
        // the expected elements, and that optional must then hold a value.
        ASSERT_EQ(decoded.ok(), c.elements.has_value()) << c.text;
        if (!decoded) {
            EXPECT_EQ(decoded.error(), DecodingError::notJSON) << c.text;
            continue;
        }
        std::vector<std::string> elements;
        for (const auto& element : *decoded) {
            // A good element is represented by its name alone, which is enough to show its place
            // in the order.
            elements.push_back(element ? element->name : outcome(element));
        }
        EXPECT_EQ(elements, *c.elements) << c.text;
    }
    // The table above compares only names, so one element is compared here as a whole record.
    EXPECT_EQ(ControlCoding::decodeEach<WorkspaceSummary>("[" + mail + "]").value().at(0).value(),
              mailSummary);
}

}  // namespace
}  // namespace tirvel
