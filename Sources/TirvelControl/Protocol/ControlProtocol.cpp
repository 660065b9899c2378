/*
 * Turns control records into single lines of compact JSON and back, and builds the socket path.
 * Requests and permissions are written straight to text by LineWriter, while the other records
 * become a tree that finishLine prints; either way a record that cannot be written becomes "{}"
 * and a newline. In the other direction, decode reads responses, events, summaries and attentions
 * with a pull parser and the rest through a parsed tree, while decodeValue works on a tree for
 * them all. The paired paths must agree on members, on checking order and on errors, so a field
 * changed in one has to change in the other.
 */
#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>

namespace tirvel {

using json::Value;

// MARK: UUID

namespace {

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> hexDigits = [] {
    // Filled with -1 first, so that a byte not assigned below marks itself as no digit. The
    // element type must be signed for that test to work.
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int digit = 0; digit < 10; ++digit) {
        digits[static_cast<std::size_t>('0' + digit)] = static_cast<std::int8_t>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        digits[static_cast<std::size_t>('a' + digit)] = static_cast<std::int8_t>(10 + digit);
        digits[static_cast<std::size_t>('A' + digit)] = static_cast<std::int8_t>(10 + digit);
    }
    return digits;
}();

}  // namespace

// The same form libuuid reads, done in place: a list of 100 workspaces spent an eighth of its
// instructions in uuid_parse, which calls strtoul for every group.
std::optional<UUID> UUID::parse(std::string_view text) {
    // Hyphens at offsets 8, 13, 18 and 23; hexadecimal digit pairs everywhere else.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        // The length test comes first in the condition, so the offsets read after it, and those in
        // the loop below, lie inside the text.
        return std::nullopt;
    }
    UUID result;
    // Sixteen bytes of two digits plus four hyphens make up the 36 characters. After four bytes
    // the offset is 8, the hyphen is stepped over, and the fifth byte is read from 9 and 10.
    std::size_t at = 0;
    for (std::uint8_t& byte : result.bytes) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            ++at;
        }
        const int high = hexDigits[static_cast<unsigned char>(text[at])];
        const int low = hexDigits[static_cast<unsigned char>(text[at + 1])];
        // One test covers both digits: -1 has the sign bit set and keeps it through the OR, while
        // digit values 0 to 15 never set it. A hyphen in a digit's place fails here too.
        if ((high | low) < 0) {
            return std::nullopt;
        }
        // The first character is the high half: "7F" gives 7 * 16 + 15 = 127.
        byte = static_cast<std::uint8_t>(high << 4 | low);
        at += 2;
    }
    return result;
}

// Writes capital letters whatever case was parsed, so text compared with this output must be
// normalised first. The hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12
// digits.
std::string UUID::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            out.push_back('-');
        }
        out.push_back(digits[bytes[index] >> 4]);
        out.push_back(digits[bytes[index] & 0x0F]);
    }
    return out;
}

// MARK: Dates

namespace {

namespace chrono = std::chrono;
using chrono::days;
using chrono::floor;
using chrono::hours;
using chrono::minutes;
using chrono::seconds;
using chrono::sys_days;
using chrono::sys_seconds;

// The writer and the reader both use four-digit years; dates outside them cannot be sent.
constexpr sys_seconds firstWritable = sys_days{chrono::year{0} / chrono::January / 1};
// A whole second, compared with a floored date: half a second past 23:59:59 on the last day still
// counts as writable.
constexpr sys_seconds lastWritable =
    sys_days{chrono::year{9999} / chrono::December / 31} + hours{23} + minutes{59} + seconds{59};

// The guard for both iso8601 and dateValue. Dates beyond the range would not fit the four digits
// that appendDigits writes for the year.
bool writable(Date date) {
    const auto whole = floor<seconds>(date);
    return whole >= firstWritable && whole <= lastWritable;
}

// Fills the buffer from the right and pads with zeros: 7 at width 2 becomes "07". The width must
// not exceed 4, the size of the buffer, and a value with more digits than the width would lose its
// leading ones.
void appendDigits(std::string& out, unsigned value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

// Does not check the length, so the caller must know that the text reaches past the last digit.
// Signs and blanks are refused, unlike with the usual number parsers. On failure the value holds
// whatever was read so far.
bool readDigits(std::string_view text, std::size_t at, int width, unsigned& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

// Gives an empty string for a date outside the writable years. Fractions of a second are dropped,
// so parsing the result returns the date floored to its second, not always the same date.
std::string iso8601(Date date) {
    if (!writable(date)) {
        return {};
    }
    // Floor, not truncation: a date before 1970 with a fraction still belongs to its own second.
    const auto whole = floor<seconds>(date);
    // Flooring to the day keeps the time of day from 0 to 86399 seconds even before 1970: one
    // second before the epoch falls on 1969-12-31 with 86399 seconds left over, written as
    // 23:59:59.
    const auto day = floor<days>(whole);
    const chrono::year_month_day civil{day};
    const chrono::hh_mm_ss<seconds> time{whole - day};
    std::string out;
    out.reserve(20);
    appendDigits(out, static_cast<unsigned>(static_cast<int>(civil.year())), 4);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(civil.month()), 2);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(civil.day()), 2);
    out.push_back('T');
    appendDigits(out, static_cast<unsigned>(time.hours().count()), 2);
    out.push_back(':');
    appendDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
    out.push_back(':');
    appendDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
    out.push_back('Z');
    return out;
}

// Accepts the form that iso8601 writes and refuses calendar dates that do not exist.
std::optional<Date> parseISO8601(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ; fractions and offsets are not part of the wire form.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    unsigned y, mo, d, h, mi, s;
    // The fixed offsets rely on the length check above, since readDigits has none of its own.
    if (!readDigits(text, 0, 4, y) || !readDigits(text, 5, 2, mo) || !readDigits(text, 8, 2, d) ||
        !readDigits(text, 11, 2, h) || !readDigits(text, 14, 2, mi) || !readDigits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const chrono::year_month_day civil{chrono::year{static_cast<int>(y)}, chrono::month{mo}, chrono::day{d}};
    // The calendar check must precede the conversion to days, which would quietly carry 2023-02-29
    // over to March 1. A leap second, written as 60, is refused.
    if (!civil.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    return Date{sys_days{civil} + hours{h} + minutes{mi} + seconds{s}};
}

// MARK: Records

std::optional<CmuxPane> CmuxPane::fromEnvironment(const std::map<std::string, std::string>& environment) {
    // A variable that is unset and one that is no UUID give the same answer, so the caller cannot
    // tell them apart.
    auto uuidAt = [&](const char* key) -> std::optional<UUID> {
        auto found = environment.find(key);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return UUID::parse(found->second);
    };
    // Both identifiers are needed: with only one of them there is no pane at all rather than a
    // half-filled one.
    auto tab = uuidAt("CMUX_WORKSPACE_ID");
    if (!tab) {
        return std::nullopt;
    }
    auto pane = uuidAt("CMUX_SURFACE_ID");
    if (!pane) {
        return std::nullopt;
    }
    return CmuxPane{*tab, *pane};
}

// The three factories set the kind together with the members that belong to it, the same ones that
// the comparison below looks at for that kind. A new case has to be added in both places.
AgentHost AgentHost::application(std::string bundleID, std::int32_t pid) {
    AgentHost host;
    host.kind = Case::application;
    host.bundleID = std::move(bundleID);
    host.pid = pid;
    return host;
}

AgentHost AgentHost::tmux(std::string tty, std::int32_t shell) {
    AgentHost host;
    host.kind = Case::tmux;
    host.tty = std::move(tty);
    host.shell = shell;
    return host;
}

AgentHost AgentHost::cmux(std::int32_t pid, CmuxPane pane) {
    AgentHost host;
    host.kind = Case::cmux;
    host.pid = pid;
    host.pane = pane;
    return host;
}

bool operator==(const AgentHost& a, const AgentHost& b) {
    // Only the payload of the case counts; the other members are storage the case does not use.
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case AgentHost::Case::application:
            return a.bundleID == b.bundleID && a.pid == b.pid;
        case AgentHost::Case::tmux:
            return a.tty == b.tty && a.shell == b.shell;
        case AgentHost::Case::cmux:
            return a.pid == b.pid && a.pane == b.pane;
    }
    // Reached only when the kind holds none of the cases above.
    return false;
}

// Every kind but done reads as a request, so a new kind would get that wording too unless it is
// given its own.
std::string Attention::phrase() const {
    std::string result = text::capitalizedFirst(agent);
    result.append(kind == AttentionKind::done ? " is done" : " asks for you");
    return result;
}

// Orders the marked workspaces by urgency: those that need input first, then by how long they have
// waited, the oldest first. Ids without a mark are dropped, and an id listed twice comes back
// twice.
std::vector<UUID> Attention::waiting(const std::map<UUID, Attention>& marks, const std::vector<UUID>& among) {
    // Points into the map instead of copying the marks; the pointers hold because the map does not
    // change during the call.
    std::vector<std::pair<UUID, const Attention*>> marked;
    marked.reserve(among.size());
    for (const UUID& id : among) {
        auto found = marks.find(id);
        if (found != marks.end()) {
            marked.emplace_back(id, &found->second);
        }
    }
    // Stable, so marks of the same kind and time keep the order of the given list. With done since
    // 10:00 and input needed since 10:05 and 10:02, the result runs 10:02, 10:05, 10:00.
    std::stable_sort(marked.begin(), marked.end(), [](const auto& a, const auto& b) {
        const bool aNeeds = a.second->kind == AttentionKind::needsInput;
        const bool bNeeds = b.second->kind == AttentionKind::needsInput;
        if (aNeeds != bNeeds) {
            return aNeeds;
        }
        return a.second->since < b.second->since;
    });
    std::vector<UUID> result;
    result.reserve(marked.size());
    for (const auto& entry : marked) {
        result.push_back(entry.first);
    }
    return result;
}

// Pairs the false flag with its message, so a caller cannot set one and forget the other.
ControlResponse ControlResponse::failure(std::string message) {
    ControlResponse response;
    response.ok = false;
    response.error = std::move(message);
    return response;
}

// MARK: Encoding

namespace {

Value enumText(std::string_view value) {
    return Value(std::string(value));
}

Value dateValue(Date date) {
    // A discarded value makes the compact writer fail, so the whole message becomes "{}".
    if (!writable(date)) {
        return Value(Value::value_t::discarded);
    }
    return Value(iso8601(date));
}

// An absent value leaves its key out instead of writing null. The decoders take both as absent, so
// either form reads back the same.
template <class T>
void setOptional(Value& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

Value cmuxValue(const CmuxPane& pane) {
    Value object = Value::object();
    object["pane"] = pane.pane.text();
    object["tab"] = pane.tab.text();
    return object;
}

Value lineValue(const AgentPermission::Line& line) {
    Value object = Value::object();
    object["kind"] = enumText(name(line.kind));
    object["text"] = line.text;
    return object;
}

Value optionValue(const AgentPermission::Question::Option& option) {
    Value object = Value::object();
    setOptional(object, "detail", option.detail);
    object["label"] = option.label;
    object["recommended"] = option.recommended;
    return object;
}

// An empty option list is still written as [], because the reader requires the member.
Value questionValue(const AgentPermission::Question& question) {
    Value object = Value::object();
    object["header"] = question.header;
    object["multiSelect"] = question.multiSelect;
    Value options = Value::array();
    for (const auto& option : question.options) {
        options.push_back(optionValue(option));
    }
    object["options"] = std::move(options);
    object["text"] = question.text;
    return object;
}

// The fallback is still a complete line, so the reader stays in step with the stream. It decodes
// to a missing field, since every record here has at least one required member.
std::string finishLine(const Value& value) {
    auto written = json::compact(value);
    if (!written) {
        return "{}\n";
    }
    written->push_back('\n');
    // The text lives inside the wrapper, so a plain return of the dereferenced value would copy
    // it.
    return std::move(*written);
}

// The compact text of a request written straight from its fields, members in the order of their
// keys: the bytes `finishLine` gives for its encoded tree. A permission request of 300 body lines
// spent more on building that tree, a few hundred small allocations on fresh heap pages, than on
// writing it.
class LineWriter {
public:
    // Keeps a reference, so the string must outlive the writer. Nothing here sorts or checks keys:
    // the caller has to write members in ascending key order for the bytes to match those of the
    // tree.
    explicit LineWriter(std::string& out) : out_(out) {}

    // Whether every text was UTF-8; the line is then the empty object, as for the tree.
    bool written() const { return written_; }

    // Writes no comma of its own. Inside a list, element must come before it; as the value of a
    // key, member must.
    void open() {
        out_.push_back('{');
        first_ = true;
    }
    // A single flag serves for any depth: once an inner object closes, the container around it
    // holds at least that one item, so whatever follows needs a comma. After {"cmux":{...} the
    // flag is false and the next member starts with one.
    void close() {
        out_.push_back('}');
        first_ = false;
    }
    void openList(std::string_view key) {
        member(key);
        out_.push_back('[');
        first_ = true;
    }
    // Clears the flag even for an empty list, because the list itself was a member of the object
    // around it.
    void closeList() {
        out_.push_back(']');
        first_ = false;
    }
    // Before an element of a list: the comma that separates it from the one before.
    void element() {
        if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
    }
    // Leaves the flag false and the text ending in a colon, so exactly one value must be written
    // next.
    void member(std::string_view key) {
        element();
        text(key);
        out_.push_back(':');
    }
    void string(std::string_view key, std::string_view value) {
        member(key);
        text(value);
    }
    // An absent value leaves the flag untouched as well, so skipping the first member of an object
    // causes no stray comma.
    void optional(std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            string(key, *value);
        }
    }
    void boolean(std::string_view key, bool value) {
        member(key);
        out_.append(value ? "true" : "false");
    }
    void integer(std::string_view key, std::int64_t value) {
        member(key);
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
        // cannot run out of room and its error code needs no check.
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        out_.append(digits, static_cast<std::size_t>(end - digits));
    }

private:
    void text(std::string_view value) {
        // A bad text only sets the mark, and writing goes on. What has been written by then is
        // thrown away as a whole in directLine, so no caller in between has to test for failure.
        if (!json::appendQuoted(out_, value)) {
            written_ = false;
        }
    }

    std::string& out_;
    bool first_ = true;
    bool written_ = true;
};

// Must hold the same members as the encode overload for permissions, in ascending key order. The
// order of the calls is the order in the output, so a new field has to be slotted in by its name.
void writePermission(LineWriter& out, const AgentPermission& value) {
    out.open();
    out.string("action", name(value.action));
    out.boolean("complete", value.complete);
    out.optional("folder", value.folder);
    out.openList("lines");
    for (const auto& line : value.lines) {
        // The comma is written by element, before the brace; without that call two neighbouring
        // lines would run together as }{.
        out.element();
        out.open();
        out.string("kind", name(line.kind));
        out.string("text", line.text);
        out.close();
    }
    out.closeList();
    out.optional("note", value.note);
    // No questions and an empty list of questions differ: the first leaves the key out, the second
    // writes [], and the reader keeps them apart.
    if (value.questions) {
        out.openList("questions");
        for (const auto& question : *value.questions) {
            out.element();
            out.open();
            out.string("header", question.header);
            out.boolean("multiSelect", question.multiSelect);
            out.openList("options");
            for (const auto& option : question.options) {
                out.element();
                out.open();
                out.optional("detail", option.detail);
                out.string("label", option.label);
                out.boolean("recommended", option.recommended);
                out.close();
            }
            out.closeList();
            out.string("text", question.text);
            out.close();
        }
        out.closeList();
    }
    out.string("subject", value.subject);
    out.close();
}

// The counterpart of the encode overload for requests, which assigns the same members in another
// order. There the tree settles the order of the keys; here "task" has to precede "toolCall" by
// hand.
void writeRequest(LineWriter& out, const ControlRequest& value) {
    out.open();
    if (value.activity) {
        out.string("activity", name(*value.activity));
    }
    out.optional("agent", value.agent);
    if (value.cmux) {
        // A nested object takes its key from member and its braces from open and close, as the
        // permission below does through writePermission.
        out.member("cmux");
        out.open();
        out.string("pane", value.cmux->pane.text());
        out.string("tab", value.cmux->tab.text());
        out.close();
    }
    out.string("command", name(value.command));
    out.optional("cwd", value.cwd);
    if (value.kind) {
        out.string("kind", name(*value.kind));
    }
    out.optional("message", value.message);
    if (value.permission) {
        out.member("permission");
        writePermission(out, *value.permission);
    }
    if (value.process) {
        out.integer("process", *value.process);
    }
    out.optional("session", value.session);
    out.optional("task", value.task);
    out.optional("toolCall", value.toolCall);
    out.optional("workspace", value.workspace);
    out.close();
}

// Room for the line of a permission: its texts and a little for the members around each.
std::size_t roughSize(const AgentPermission& value) {
    // Only an estimate. A line's frame {"kind":"","text":""} and its comma take 22 characters,
    // which leaves 10 of the 32 for the name of the kind. Escapes, the note and questions are not
    // counted; if they need more, the string simply grows.
    std::size_t size = 128 + value.subject.size();
    for (const auto& line : value.lines) {
        size += line.text.size() + 32;
    }
    return size;
}

template <class Write, class Record>
std::string directLine(Write write, const Record& value, std::size_t room) {
    // Reserved once, so that a long permission does not regrow the string line by line.
    std::string text;
    text.reserve(room);
    LineWriter out(text);
    write(out, value);
    // Asked only after the whole record has been written, since a bad text may come last.
    if (!out.written()) {
        return "{}\n";
    }
    text.push_back('\n');
    return text;
}

}  // namespace

namespace ControlCoding {

// Used when a permission is encoded as a tree, on its own or inside a request. The line overload
// goes through writePermission instead, so the two must stay alike member for member.
Value encode(const AgentPermission& value) {
    Value object = Value::object();
    object["action"] = enumText(name(value.action));
    object["complete"] = value.complete;
    setOptional(object, "folder", value.folder);
    Value lines = Value::array();
    for (const auto& line : value.lines) {
        lines.push_back(lineValue(line));
    }
    object["lines"] = std::move(lines);
    setOptional(object, "note", value.note);
    if (value.questions) {
        Value questions = Value::array();
        for (const auto& question : *value.questions) {
            questions.push_back(questionValue(question));
        }
        object["questions"] = std::move(questions);
    }
    object["subject"] = value.subject;
    return object;
}

Value encode(const Attention& value) {
    Value object = Value::object();
    object["agent"] = value.agent;
    setOptional(object, "folder", value.folder);
    object["kind"] = enumText(name(value.kind));
    setOptional(object, "message", value.message);
    setOptional(object, "session", value.session);
    // A date that cannot be written spoils more than this record: one such attention inside a list
    // of workspaces turns the whole response into "{}".
    object["since"] = dateValue(value.since);
    return object;
}

Value encode(const WorkspaceSummary& value) {
    Value object = Value::object();
    object["active"] = value.active;
    // A workspace without a mark has no "attention" key at all.
    if (value.attention) {
        object["attention"] = encode(*value.attention);
    }
    object["id"] = value.id.text();
    object["name"] = value.name;
    setOptional(object, "project", value.project);
    object["section"] = value.section;
    setOptional(object, "shortcut", value.shortcut);
    object["windows"] = value.windows;
    return object;
}

Value encode(const ControlRequest& value) {
    Value object = Value::object();
    object["command"] = enumText(name(value.command));
    setOptional(object, "workspace", value.workspace);
    setOptional(object, "agent", value.agent);
    setOptional(object, "cwd", value.cwd);
    if (value.kind) {
        object["kind"] = enumText(name(*value.kind));
    }
    setOptional(object, "message", value.message);
    setOptional(object, "session", value.session);
    setOptional(object, "process", value.process);
    if (value.cmux) {
        object["cmux"] = cmuxValue(*value.cmux);
    }
    if (value.activity) {
        object["activity"] = enumText(name(*value.activity));
    }
    setOptional(object, "task", value.task);
    if (value.permission) {
        object["permission"] = encode(*value.permission);
    }
    setOptional(object, "toolCall", value.toolCall);
    return object;
}

// Only the flag is always there; the other members appear when the response carries them.
Value encode(const ControlResponse& value) {
    Value object = Value::object();
    object["ok"] = value.ok;
    setOptional(object, "error", value.error);
    setOptional(object, "paused", value.paused);
    if (value.workspace) {
        object["workspace"] = encode(*value.workspace);
    }
    // An empty list is written as [], so a reader can tell no workspaces from a response that
    // lists none because it answers something else.
    if (value.workspaces) {
        Value list = Value::array();
        for (const auto& summary : *value.workspaces) {
            list.push_back(encode(summary));
        }
        object["workspaces"] = std::move(list);
    }
    if (value.decision) {
        object["decision"] = enumText(name(*value.decision));
    }
    if (value.choices) {
        Value list = Value::array();
        for (const auto& inner : *value.choices) {
            // One list of numbers for each entry. Parentheses matter here: with braces, nlohmann
            // may take the vector for the single element of a new array and nest it one level too
            // deep.
            list.push_back(Value(inner));
        }
        object["choices"] = std::move(list);
    }
    if (value.approval) {
        object["approval"] = enumText(name(*value.approval));
    }
    return object;
}

Value encode(const ControlEvent& value) {
    Value object = Value::object();
    object["event"] = enumText(name(value.event));
    if (value.workspace) {
        object["workspace"] = encode(*value.workspace);
    }
    return object;
}

std::string line(const ControlRequest& value) {
    // Only the permission is measured, as the part that can run to hundreds of lines. A long
    // message merely makes the string grow.
    const std::size_t room = 256 + (value.permission ? roughSize(*value.permission) : 0);
    return directLine(writeRequest, value, room);
}
std::string line(const ControlResponse& value) {
    return finishLine(encode(value));
}
std::string line(const ControlEvent& value) {
    return finishLine(encode(value));
}
std::string line(const WorkspaceSummary& value) {
    return finishLine(encode(value));
}
std::string line(const Attention& value) {
    return finishLine(encode(value));
}
std::string line(const AgentPermission& value) {
    return directLine(writePermission, value, roughSize(value));
}

}  // namespace ControlCoding

// MARK: Decoding

namespace {

// Thrown by the field readers and caught at the top of a decode: one error rejects the whole message.
struct Rejected {
    // Not derived from std::exception, so a handler for that type would let it through. It is
    // thrown only while a tree is read and is caught in decodeValue.
    DecodingError error;
};

// Marked as not returning, so that the readers below may end in a call to it without a return
// statement.
[[noreturn]] void reject(DecodingError error) {
    throw Rejected{error};
}

// The member's value, or null when it is missing or JSON null (both mean absent).
const Value* present(const Value& object, std::string_view key) {
    // The pointer leads into the given object and is good only as long as that object lives and
    // stays unchanged.
    const Value* value = json::member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// A required member that is null therefore counts as missing, not as one of the wrong type.
const Value& required(const Value& object, std::string_view key) {
    const Value* value = present(object, key);
    if (!value) {
        reject(DecodingError::missingField);
    }
    return *value;
}

// Optional means that the member may be absent, not that it may be wrong: a faulty value still
// rejects the whole message. The object in the return type only serves to name what the reader
// yields and is never read there.
template <class Read>
auto optional(const Value& object, std::string_view key, Read read) -> std::optional<decltype(read(object))> {
    const Value* value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    return read(*value);
}

// The record readers call this first and ignore the result, so that a number or a list in place of
// a record is reported as the wrong type before its members are looked up.
const Value& objectValue(const Value& value) {
    if (!value.is_object()) {
        reject(DecodingError::wrongType);
    }
    return value;
}

// Hands out a reference into the value, so going through a long list copies none of its elements
// here.
const Value::array_t& arrayValue(const Value& value) {
    if (!value.is_array()) {
        reject(DecodingError::wrongType);
    }
    return value.get_ref<const Value::array_t&>();
}

std::string stringValue(const Value& value) {
    if (!value.is_string()) {
        reject(DecodingError::wrongType);
    }
    return value.get_ref<const std::string&>();
}

bool boolValue(const Value& value) {
    if (!value.is_boolean()) {
        reject(DecodingError::wrongType);
    }
    return value.get<bool>();
}

// Integers must be written as JSON integers (no fraction, no exponent) within the field's range.
// 3.0, 1e2 and 2.5 are refused as well as values outside the range: the application writes plain
// integers, and a reader that rounded would accept a count or process id nobody sent.
template <class Int>
Int integerValue(const Value& value) {
    // The comparisons below rely on this: with an unsigned target, the test against the minimum
    // would mix signed and unsigned numbers.
    static_assert(std::is_signed_v<Int>);
    switch (value.type()) {
        case Value::value_t::number_integer: {
            const std::int64_t number = value.get<std::int64_t>();
            // Checked before the cast, which would otherwise cut the number down to the narrower
            // type without notice.
            if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
                reject(DecodingError::badValue);
            }
            return static_cast<Int>(number);
        }
        // The nlohmann parser stores integers without a minus sign as unsigned, so ordinary counts
        // arrive here and the case above sees the negative ones.
        case Value::value_t::number_unsigned: {
            const std::uint64_t number = value.get<std::uint64_t>();
            // Compared as unsigned on both sides: casting the number first would turn
            // 18446744073709551615 into -1 and let it pass. For a 32-bit field, 2147483648 is the
            // first value refused.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
                reject(DecodingError::badValue);
            }
            return static_cast<Int>(number);
        }
        // Integers too large for 64 bits end up here as well, because the parser falls back to
        // floating point for them. They are numbers with a bad value, whereas a string or a list
        // is of the wrong type.
        case Value::value_t::number_float:
            reject(DecodingError::badValue);
        default:
            reject(DecodingError::wrongType);
    }
}

// Two errors are possible: a value that is no string is of the wrong type, and a string that is no
// UUID has a bad value. Dates below follow the same rule.
UUID uuidValue(const Value& value) {
    auto parsed = UUID::parse(stringValue(value));
    if (!parsed) {
        reject(DecodingError::badValue);
    }
    return *parsed;
}

Date dateOf(const Value& value) {
    auto parsed = parseISO8601(stringValue(value));
    if (!parsed) {
        reject(DecodingError::badValue);
    }
    return *parsed;
}

// A string that no row names is an unknown case, an error of its own beside the bad value of a
// malformed date or UUID.
template <class Row, std::size_t N>
enumeration::CaseOf<Row> caseValue(const Value& value, const std::array<Row, N>& rows) {
    if (!value.is_string()) {
        reject(DecodingError::wrongType);
    }
    auto found = enumeration::named(rows, value.get_ref<const std::string&>());
    if (!found) {
        reject(DecodingError::unknownCase);
    }
    return *found;
}

// Elements are read in order and the first faulty one ends the whole decode by its exception, so
// no partial list gets out.
template <class T, class Read>
std::vector<T> listValue(const Value& value, Read read) {
    const auto& elements = arrayValue(value);
    std::vector<T> result;
    result.reserve(elements.size());
    for (const auto& element : elements) {
        result.push_back(read(element));
    }
    return result;
}

// The order of these statements decides the error when several fields are faulty: a missing "tab"
// is reported even if "pane" is malformed too. That holds for the other record readers as well.
CmuxPane cmuxOf(const Value& value) {
    objectValue(value);
    CmuxPane pane;
    pane.tab = uuidValue(required(value, "tab"));
    pane.pane = uuidValue(required(value, "pane"));
    return pane;
}

AgentPermission::Line lineOf(const Value& value) {
    objectValue(value);
    AgentPermission::Line line;
    line.text = stringValue(required(value, "text"));
    line.kind = caseValue(required(value, "kind"), lineKinds);
    return line;
}

AgentPermission::Question::Option optionOf(const Value& value) {
    objectValue(value);
    AgentPermission::Question::Option option;
    option.label = stringValue(required(value, "label"));
    option.detail = optional(value, "detail", stringValue);
    option.recommended = boolValue(required(value, "recommended"));
    return option;
}

AgentPermission::Question questionOf(const Value& value) {
    objectValue(value);
    AgentPermission::Question question;
    question.header = stringValue(required(value, "header"));
    question.text = stringValue(required(value, "text"));
    question.options = listValue<AgentPermission::Question::Option>(required(value, "options"), optionOf);
    question.multiSelect = boolValue(required(value, "multiSelect"));
    return question;
}

// The only reader of permissions, also for those inside a request; there is no pull-parser
// counterpart to keep in step.
AgentPermission permissionOf(const Value& value) {
    objectValue(value);
    AgentPermission permission;
    permission.action = caseValue(required(value, "action"), permissionActions);
    permission.subject = stringValue(required(value, "subject"));
    permission.note = optional(value, "note", stringValue);
    permission.lines = listValue<AgentPermission::Line>(required(value, "lines"), lineOf);
    permission.folder = optional(value, "folder", stringValue);
    permission.complete = boolValue(required(value, "complete"));
    permission.questions = optional(value, "questions", [](const Value& list) {
        return listValue<AgentPermission::Question>(list, questionOf);
    });
    return permission;
}

// Reads its fields in the order of attentionFields. If one order changes without the other, the
// two ways of decoding may report different errors for the same message.
Attention attentionOf(const Value& value) {
    objectValue(value);
    Attention attention;
    attention.agent = stringValue(required(value, "agent"));
    attention.kind = caseValue(required(value, "kind"), attentionKinds);
    attention.message = optional(value, "message", stringValue);
    attention.since = dateOf(required(value, "since"));
    attention.session = optional(value, "session", stringValue);
    attention.folder = optional(value, "folder", stringValue);
    return attention;
}

// Has to match summaryFields in order, in types and in which fields are required.
WorkspaceSummary summaryOf(const Value& value) {
    objectValue(value);
    WorkspaceSummary summary;
    summary.id = uuidValue(required(value, "id"));
    summary.name = stringValue(required(value, "name"));
    summary.section = stringValue(required(value, "section"));
    summary.active = boolValue(required(value, "active"));
    summary.shortcut = optional(value, "shortcut", stringValue);
    summary.windows = integerValue<std::int64_t>(required(value, "windows"));
    summary.project = optional(value, "project", stringValue);
    summary.attention = optional(value, "attention", attentionOf);
    return summary;
}

// Members without a statement here are ignored, so a message that carries extra fields still
// decodes.
ControlRequest requestOf(const Value& value) {
    objectValue(value);
    ControlRequest request;
    request.command = caseValue(required(value, "command"), controlCommands);
    request.workspace = optional(value, "workspace", stringValue);
    request.agent = optional(value, "agent", stringValue);
    request.cwd = optional(value, "cwd", stringValue);
    request.kind = optional(value, "kind", [](const Value& v) { return caseValue(v, attentionKinds); });
    request.message = optional(value, "message", stringValue);
    request.session = optional(value, "session", stringValue);
    // Limited to 32 bits: a process id of 2147483648 rejects the request rather than wrapping to a
    // negative number.
    request.process = optional(value, "process", integerValue<std::int32_t>);
    request.cmux = optional(value, "cmux", cmuxOf);
    request.activity =
        optional(value, "activity", [](const Value& v) { return caseValue(v, agentActivities); });
    request.task = optional(value, "task", stringValue);
    request.permission = optional(value, "permission", permissionOf);
    request.toolCall = optional(value, "toolCall", stringValue);
    return request;
}

// Has to match responseFields in the same way. The members are not checked against each other: a
// response may be ok and carry an error, and it is up to the caller to decide what that means.
ControlResponse responseOf(const Value& value) {
    objectValue(value);
    ControlResponse response;
    response.ok = boolValue(required(value, "ok"));
    response.error = optional(value, "error", stringValue);
    response.paused = optional(value, "paused", boolValue);
    response.workspace = optional(value, "workspace", summaryOf);
    response.workspaces = optional(
        value, "workspaces", [](const Value& list) { return listValue<WorkspaceSummary>(list, summaryOf); });
    response.decision =
        optional(value, "decision", [](const Value& v) { return caseValue(v, permissionAnswers); });
    // A list of lists, in which a null or a bare number in place of an inner list is of the wrong
    // type.
    response.choices = optional(value, "choices", [](const Value& list) {
        return listValue<std::vector<std::int64_t>>(list, [](const Value& inner) {
            return listValue<std::int64_t>(inner, integerValue<std::int64_t>);
        });
    });
    response.approval =
        optional(value, "approval", [](const Value& v) { return caseValue(v, planApprovals); });
    return response;
}

ControlEvent eventOf(const Value& value) {
    objectValue(value);
    ControlEvent event;
    event.event = caseValue(required(value, "event"), eventKinds);
    event.workspace = optional(value, "workspace", summaryOf);
    return event;
}

// Picks the reader by the record type alone, so that decodeValue can be one template. Declared
// without a body: a type without a specialisation below cannot be decoded.
template <class T>
T recordOf(const Value& value);
template <>
ControlRequest recordOf(const Value& value) {
    return requestOf(value);
}
template <>
ControlResponse recordOf(const Value& value) {
    return responseOf(value);
}
template <>
ControlEvent recordOf(const Value& value) {
    return eventOf(value);
}
template <>
WorkspaceSummary recordOf(const Value& value) {
    return summaryOf(value);
}
template <>
Attention recordOf(const Value& value) {
    return attentionOf(value);
}
template <>
AgentPermission recordOf(const Value& value) {
    return permissionOf(value);
}

}  // namespace

// MARK: Direct decoding

namespace {

// The answers the tool reads are decoded straight from the text into the records: building a tree of
// nlohmann values first and freeing it again took most of a `list` run's instructions. The reading is
// the tree-based one above, step for step: a member's last occurrence counts, null means absent, and
// when several fields are faulty the error is that of the first field in the order the tree-based
// reading checks them (the order of the tables below), not the first in the text. A fault of the
// text itself, anywhere, makes the message not JSON, as it does when the whole text is parsed first.

using json::Pull;

// What is wrong with a value already read to its end, if anything.
using Fault = std::optional<DecodingError>;

// Reads past the value even though it is of no use. The parser has to stand behind it for the next
// member to be read, and malformed text inside it still has to be noticed.
Fault wrongKind(Pull& pull) {
    pull.skip();
    return DecodingError::wrongType;
}

// The contract of all these overloads: the value is consumed whether or not it is faulty, and a
// fault is returned, not thrown, so that reading can go on to the end of the text. After a fault
// the output must not be used.
Fault readValue(Pull& pull, std::string& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    pull.string(out);
    return std::nullopt;
}

Fault readValue(Pull& pull, bool& out) {
    if (pull.next() != Pull::Kind::boolean) {
        return wrongKind(pull);
    }
    out = pull.boolean();
    return std::nullopt;
}

// As `integerValue`: only a JSON integer within the range, never a fraction or an exponent.
Fault readValue(Pull& pull, std::int64_t& out) {
    if (pull.next() != Pull::Kind::number) {
        return wrongKind(pull);
    }
    const Pull::Number number = pull.number();
    switch (number.kind) {
        case Pull::Number::Kind::unsignedInteger:
            // Tested while still unsigned, as in the tree-based reader; a larger number would turn
            // negative in the cast.
            if (number.unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return DecodingError::badValue;
            }
            out = static_cast<std::int64_t>(number.unsignedValue);
            return std::nullopt;
        case Pull::Number::Kind::signedInteger:
            out = number.signedValue;
            return std::nullopt;
        case Pull::Number::Kind::floating:
            break;
    }
    return DecodingError::badValue;
}

Fault readValue(Pull& pull, UUID& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    // The string has been taken from the parser by now, so a malformed one needs no skip before
    // the fault is returned.
    auto parsed = UUID::parse(pull.text());
    if (!parsed) {
        return DecodingError::badValue;
    }
    out = *parsed;
    return std::nullopt;
}

Fault readValue(Pull& pull, Date& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    auto parsed = parseISO8601(pull.text());
    if (!parsed) {
        return DecodingError::badValue;
    }
    out = *parsed;
    return std::nullopt;
}

// The pull-parser twin of caseValue, using the same tables and the same two errors.
template <class Row, std::size_t N>
Fault readCase(Pull& pull, enumeration::CaseOf<Row>& out, const std::array<Row, N>& rows) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    auto found = enumeration::named(rows, pull.text());
    if (!found) {
        return DecodingError::unknownCase;
    }
    out = *found;
    return std::nullopt;
}

// These overloads tie each enumeration to its table, so that the generic field and list readers
// can choose by type alone.
Fault readValue(Pull& pull, AttentionKind& out) {
    return readCase(pull, out, attentionKinds);
}
Fault readValue(Pull& pull, ControlEvent::Kind& out) {
    return readCase(pull, out, eventKinds);
}
Fault readValue(Pull& pull, PermissionAnswer& out) {
    return readCase(pull, out, permissionAnswers);
}
Fault readValue(Pull& pull, PlanApproval& out) {
    return readCase(pull, out, planApprovals);
}

// Declared ahead because the templates for optional fields and lists below call them, while their
// bodies have to wait for the field tables.
Fault readValue(Pull& pull, Attention& out);
Fault readValue(Pull& pull, WorkspaceSummary& out);
template <class T>
Fault readValue(Pull& pull, std::vector<T>& out);

// Null never gets here: a field that is null is absent, and null in a list is of the wrong type.
template <class T>
Fault readValue(Pull& pull, std::optional<T>& out) {
    // The optional is filled before the value is read, so after a fault it holds a half-read
    // value. That does no harm, since decodeDirectly gives out no record once a fault is returned.
    return readValue(pull, out.emplace());
}

// The fewest bytes of text that an element of a list takes when it is read without a fault, where
// that is worth knowing; none where it is not.
template <class T>
inline constexpr std::size_t fewestBytes = 0;
// {"id":"<36 characters>","name":"","section":"","active":true,"windows":0}
template <>
inline constexpr std::size_t fewestBytes<WorkspaceSummary> = 94;

// As `listValue`: the first faulty element decides; the rest is only checked as JSON.
template <class T>
Fault readValue(Pull& pull, std::vector<T>& out) {
    if (pull.next() != Pull::Kind::array) {
        return wrongKind(pull);
    }
    out.clear();
    // Room for as many elements as the rest of the text can hold, taken at once: grown by doubling,
    // a list of a hundred workspaces touched two and a half times the memory it kept, and one-shot
    // runs pay for every fresh page. What the list does not fill is never touched.
    constexpr std::size_t fewest = fewestBytes<T>;
    if constexpr (fewest > 0) {
        // With 9400 bytes left this makes room for 101 summaries. A list without faults cannot
        // hold more than the remaining bytes divided by the fewest an element needs, so it never
        // has to move its elements.
        out.reserve(pull.remaining() / fewest + 1);
    }
    Fault fault;
    pull.enterArray();
    while (pull.element()) {
        // Later elements are passed over rather than left unread, so the parser ends up behind the
        // list and broken text further on is still found.
        if (fault) {
            pull.skip();
        } else {
            fault = readValue(pull, out.emplace_back());
        }
    }
    return fault;
}

template <class Record>
struct Field {
    // The key is a view, so it must refer to text that outlives the table; the tables below use
    // string literals.
    std::string_view key;
    bool required;
    // Reads a value that is not null into its place in the record.
    Fault (*read)(Pull&, Record&);
    // Makes the field absent again, for a repeated key whose last value is null.
    void (*clear)(Record&);
};

// Takes a pointer to a member apart to find the record it belongs to, so that a table entry need
// not name the record a second time.
template <class M>
struct MemberOf;
template <class Record, class T>
struct MemberOf<T Record::*> {
    using Owner = Record;
};

template <auto member>
constexpr auto field(std::string_view key, bool required) {
    using Record = typename MemberOf<decltype(member)>::Owner;
    // The member is a template argument, so the lambdas capture nothing and convert to the plain
    // function pointers that Field stores. Assigning {} puts the member back to an empty value of
    // its type.
    return Field<Record>{
        key,
        required,
        [](Pull& pull, Record& record) { return readValue(pull, record.*member); },
        [](Record& record) { record.*member = {}; },
    };
}

// One object into a record whose fields are listed in the order the tree-based reading checks them.
template <class Record, std::size_t N>
Fault readObject(Pull& pull, Record& record, const Field<Record> (&fields)[N]) {
    if (pull.next() != Pull::Kind::object) {
        return wrongKind(pull);
    }
    // Absent comes first and so has the value zero, which is what the empty initialiser of the
    // array below gives each field.
    enum class Seen : unsigned char { absent, present, faulty };
    std::array<Seen, N> seen{};
    std::array<DecodingError, N> faults{};
    pull.enterObject();
    std::string_view key;
    while (pull.member(key)) {
        std::size_t index = 0;
        // A linear search is enough, as the longest tables have eight entries.
        while (index < N && fields[index].key != key) {
            ++index;
        }
        if (index == N) {
            // An unknown member is passed over without a fault, but it still has to be well-formed
            // JSON.
            pull.skip();
            continue;
        }
        // Wipes what an earlier occurrence of the key left behind. The state is overwritten below
        // too, so {"ok":1,"ok":true} decodes: the fault of the first value is forgotten when the
        // second one is good.
        fields[index].clear(record);
        // Handled before the field's own reader, which would call null a value of the wrong type.
        if (pull.next() == Pull::Kind::null) {
            pull.null();
            seen[index] = Seen::absent;
            continue;
        }
        const Fault fault = fields[index].read(pull, record);
        seen[index] = fault ? Seen::faulty : Seen::present;
        if (fault) {
            faults[index] = *fault;
        }
    }
    // Judged only after the whole object has been read, and in table order. For a summary
    // {"name":5} the answer is the missing "id", not the wrong type of "name", because "id" stands
    // first in the table.
    for (std::size_t index = 0; index < N; ++index) {
        if (seen[index] == Seen::faulty) {
            return faults[index];
        }
        if (seen[index] == Seen::absent && fields[index].required) {
            return DecodingError::missingField;
        }
    }
    return std::nullopt;
}

// The order is part of the behaviour: it has to be that of attentionOf, as it decides which of
// several faults is reported.
const Field<Attention> attentionFields[] = {
    field<&Attention::agent>("agent", true),      field<&Attention::kind>("kind", true),
    field<&Attention::message>("message", false), field<&Attention::since>("since", true),
    field<&Attention::session>("session", false), field<&Attention::folder>("folder", false),
};

// Kept in step with summaryOf. A change to the required fields also affects the byte count in
// fewestBytes, which must not exceed the shortest valid summary, or a list could outgrow its
// reserved room.
const Field<WorkspaceSummary> summaryFields[] = {
    field<&WorkspaceSummary::id>("id", true),
    field<&WorkspaceSummary::name>("name", true),
    field<&WorkspaceSummary::section>("section", true),
    field<&WorkspaceSummary::active>("active", true),
    field<&WorkspaceSummary::shortcut>("shortcut", false),
    field<&WorkspaceSummary::windows>("windows", true),
    field<&WorkspaceSummary::project>("project", false),
    field<&WorkspaceSummary::attention>("attention", false),
};

// In the order of responseOf. Only the flag is required, so {"ok":true} is a complete response.
const Field<ControlResponse> responseFields[] = {
    field<&ControlResponse::ok>("ok", true),
    field<&ControlResponse::error>("error", false),
    field<&ControlResponse::paused>("paused", false),
    field<&ControlResponse::workspace>("workspace", false),
    field<&ControlResponse::workspaces>("workspaces", false),
    field<&ControlResponse::decision>("decision", false),
    field<&ControlResponse::choices>("choices", false),
    field<&ControlResponse::approval>("approval", false),
};

const Field<ControlEvent> eventFields[] = {
    field<&ControlEvent::event>("event", true),
    field<&ControlEvent::workspace>("workspace", false),
};

// These overloads let a record be a field or a list element of another: a response reaches its
// summaries, and a summary its attention, through the same call.
Fault readValue(Pull& pull, Attention& out) {
    return readObject(pull, out, attentionFields);
}
Fault readValue(Pull& pull, WorkspaceSummary& out) {
    return readObject(pull, out, summaryFields);
}
Fault readValue(Pull& pull, ControlResponse& out) {
    return readObject(pull, out, responseFields);
}
Fault readValue(Pull& pull, ControlEvent& out) {
    return readObject(pull, out, eventFields);
}

template <class T>
Result<T, DecodingError> decodeDirectly(std::string_view line) {
    try {
        Pull pull(line);
        // Valid JSON that is no object, such as [1], is reported as not JSON, just as decodeValue
        // does. Inside a message, a value that should be an object but is not has the wrong type
        // instead.
        if (pull.next() != Pull::Kind::object) {
            return tirvel::failure(DecodingError::notJSON);
        }
        T record;
        const Fault fault = readValue(pull, record);
        // Must come before the fault is looked at: text left over after the object makes the
        // message not JSON, and that outranks a faulty field. {"ok":1} followed by more text is
        // therefore not JSON rather than of the wrong type.
        pull.end();
        if (fault) {
            return tirvel::failure(*fault);
        }
        return record;
    } catch (const Pull::Malformed&) {
        return tirvel::failure(DecodingError::notJSON);
    } catch (const std::bad_alloc&) {
        // As when the tree cannot be built.
        return tirvel::failure(DecodingError::notJSON);
    }
}

// The records the tool itself reads are decoded directly; requests and permissions, which only the
// listening side reads, through the tree.
template <class T>
constexpr bool decodedDirectly = std::is_same_v<T, ControlResponse> || std::is_same_v<T, ControlEvent> ||
                                 std::is_same_v<T, WorkspaceSummary> || std::is_same_v<T, Attention>;

}  // namespace

namespace ControlCoding {

// For callers that already hold a parsed tree. It takes the tree-based readers even for the
// records that decode reads directly, which is why both sets of readers must give the same
// results.
template <class T>
Result<T, DecodingError> decodeValue(const json::Value& value) {
    if (!value.is_object()) {
        return tirvel::failure(DecodingError::notJSON);
    }
    try {
        // The one place where a rejection from the field readers turns into a returned error;
        // calling a reader outside such a block would let the exception escape.
        return recordOf<T>(value);
    } catch (const Rejected& rejected) {
        return tirvel::failure(rejected.error);
    }
}

template <class T>
Result<T, DecodingError> decode(std::string_view line) {
    // Directly decoded records always return here. The tree path below is still compiled for them
    // but never runs.
    if constexpr (decodedDirectly<T>) {
        return decodeDirectly<T>(line);
    }
    auto value = json::parseObject(line);
    if (!value) {
        return tirvel::failure(DecodingError::notJSON);
    }
    return decodeValue<T>(*value);
}

// The bodies of these templates are in this source file, so other files can only link to the types
// listed here. A new record needs a line in both lists and a recordOf specialisation.
template Result<ControlRequest, DecodingError> decode<ControlRequest>(std::string_view);
template Result<ControlResponse, DecodingError> decode<ControlResponse>(std::string_view);
template Result<ControlEvent, DecodingError> decode<ControlEvent>(std::string_view);
template Result<WorkspaceSummary, DecodingError> decode<WorkspaceSummary>(std::string_view);
template Result<Attention, DecodingError> decode<Attention>(std::string_view);
template Result<AgentPermission, DecodingError> decode<AgentPermission>(std::string_view);

template Result<ControlRequest, DecodingError> decodeValue<ControlRequest>(const json::Value&);
template Result<ControlResponse, DecodingError> decodeValue<ControlResponse>(const json::Value&);
template Result<ControlEvent, DecodingError> decodeValue<ControlEvent>(const json::Value&);
template Result<WorkspaceSummary, DecodingError> decodeValue<WorkspaceSummary>(const json::Value&);
template Result<Attention, DecodingError> decodeValue<Attention>(const json::Value&);
template Result<AgentPermission, DecodingError> decodeValue<AgentPermission>(const json::Value&);

}  // namespace ControlCoding

// MARK: Socket location

namespace ControlSocket {

// The platform folder is looked up only when none is given. "/a/b" and "/a/b/" lead to the same
// path, since a slash is added only where it is missing. An empty folder gets none, which leaves a
// relative path that starts with the application's name.
std::string path(std::string_view appName, const std::optional<std::string>& applicationSupport) {
    std::string result = applicationSupport ? *applicationSupport : platform::applicationSupportFolder();
    if (!result.empty() && result.back() != '/') {
        result.push_back('/');
    }
    result.append(appName);
    result.push_back('/');
    result.append(fileName);
    return result;
}

}  // namespace ControlSocket

}  // namespace tirvel
