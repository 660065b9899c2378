// The JSON coding of the control messages: one table of fields per record, which both the line writer
// and the reader walk, so that a record's keys, presence and value types are written down once.

#include "TirvelControl/Protocol/ControlProtocol.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace tirvel {

namespace {

using json::Pull;

// What is wrong with a value read to its end, if anything. Every reader returns one; the only
// exceptions are the pull reader's own faults of the text, caught where a decoding starts.
using Fault = std::optional<DecodingError>;

// The compact text of one record, appended as its fields are walked: no tree of JSON values is built
// on the way, which on a one-shot run costs more in fresh heap pages than the writing itself.
class LineWriter {
public:
    explicit LineWriter(std::string& out) : out_(out) {}

    // False once a text was not UTF-8 or a date has no written form: the line is then the empty
    // object.
    bool written() const { return written_; }
    void fail() { written_ = false; }

    void open(char bracket) {
        out_.push_back(bracket);
        first_ = true;
    }
    void close(char bracket) {
        out_.push_back(bracket);
        first_ = false;
    }
    // Before an element of a list: the comma that separates it from the one before.
    void element() {
        if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
    }
    // Keys are the tables' own ASCII names and need no escaping.
    void member(std::string_view key) {
        element();
        out_.push_back('"');
        out_.append(key);
        out_.append("\":");
    }
    void quoted(std::string_view text) {
        if (!json::appendQuoted(out_, text)) {
            written_ = false;
        }
    }
    // A text known to need no escaping: enumeration names, UUIDs, dates.
    void plain(std::string_view text) {
        out_.push_back('"');
        out_.append(text);
        out_.push_back('"');
    }
    void raw(std::string_view text) { out_.append(text); }

private:
    std::string& out_;
    bool first_ = true;
    bool written_ = true;
};

// MARK: Values

// Each value type of the records has a reader from the pull reader and a writer. Null never reaches
// a reader: a field that is null is absent, and null in a list is of the wrong type.

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool isOptional<OptionalBox<T>> = true;

template <class Record>
struct Fields;
// The records that have a table of fields below.
template <class Record>
concept Tabled = requires {
    Fields<Record>::table;
};

constexpr const auto& casesOf(ControlRequest::Command) {
    return controlCommands;
}
constexpr const auto& casesOf(AttentionKind) {
    return attentionKinds;
}
constexpr const auto& casesOf(AgentActivity) {
    return agentActivities;
}
constexpr const auto& casesOf(ControlEvent::Kind) {
    return eventKinds;
}
constexpr const auto& casesOf(AgentPermission::Action) {
    return permissionActions;
}
constexpr const auto& casesOf(AgentPermission::Line::Kind) {
    return lineKinds;
}
constexpr const auto& casesOf(PermissionAnswer) {
    return permissionAnswers;
}
constexpr const auto& casesOf(PlanApproval) {
    return planApprovals;
}

Fault readValue(Pull& pull, std::string& out);
Fault readValue(Pull& pull, bool& out);
Fault readValue(Pull& pull, std::int32_t& out);
Fault readValue(Pull& pull, std::int64_t& out);
Fault readValue(Pull& pull, UUID& out);
Fault readValue(Pull& pull, Date& out);
template <class E>
requires std::is_enum_v<E> Fault readValue(Pull& pull, E& out);
template <class T>
Fault readValue(Pull& pull, std::optional<T>& out);
template <class T>
Fault readValue(Pull& pull, OptionalBox<T>& out);
template <class T>
Fault readValue(Pull& pull, std::vector<T>& out);
template <Tabled Record>
Fault readValue(Pull& pull, Record& out);

void writeValue(LineWriter& out, const std::string& value);
void writeValue(LineWriter& out, bool value);
void writeValue(LineWriter& out, std::int32_t value);
void writeValue(LineWriter& out, std::int64_t value);
void writeValue(LineWriter& out, const UUID& value);
void writeValue(LineWriter& out, Date value);
template <class E>
requires std::is_enum_v<E>
void writeValue(LineWriter& out, E value);
template <class T>
void writeValue(LineWriter& out, const std::vector<T>& values);
template <Tabled Record>
void writeValue(LineWriter& out, const Record& value);

Fault wrongKind(Pull& pull) {
    pull.skip();
    return DecodingError::wrongType;
}

Fault readValue(Pull& pull, std::string& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    pull.string(out);
    return std::nullopt;
}

void writeValue(LineWriter& out, const std::string& value) {
    out.quoted(value);
}

Fault readValue(Pull& pull, bool& out) {
    if (pull.next() != Pull::Kind::boolean) {
        return wrongKind(pull);
    }
    out = pull.boolean();
    return std::nullopt;
}

void writeValue(LineWriter& out, bool value) {
    out.raw(value ? "true" : "false");
}

// Integers must be written as JSON integers (no fraction, no exponent) within the field's range.
// 3.0, 1e2 and 2.5 are refused as well as values outside the range: the application writes plain
// integers, and a reader that rounded would accept a count or process id nobody sent.
template <class Int>
Fault readInteger(Pull& pull, Int& out) {
    static_assert(std::is_signed_v<Int>);
    if (pull.next() != Pull::Kind::number) {
        return wrongKind(pull);
    }
    const Pull::Number number = pull.number();
    switch (number.kind) {
        case Pull::Number::Kind::unsignedInteger:
            if (number.unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
                return DecodingError::badValue;
            }
            out = static_cast<Int>(number.unsignedValue);
            return std::nullopt;
        case Pull::Number::Kind::signedInteger:
            if (number.signedValue < std::numeric_limits<Int>::min()) {
                return DecodingError::badValue;
            }
            out = static_cast<Int>(number.signedValue);
            return std::nullopt;
        case Pull::Number::Kind::floating:
            break;
    }
    return DecodingError::badValue;
}

Fault readValue(Pull& pull, std::int32_t& out) {
    return readInteger(pull, out);
}
Fault readValue(Pull& pull, std::int64_t& out) {
    return readInteger(pull, out);
}

void writeValue(LineWriter& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}
void writeValue(LineWriter& out, std::int32_t value) {
    writeValue(out, static_cast<std::int64_t>(value));
}

Fault readValue(Pull& pull, UUID& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    auto parsed = UUID::parse(pull.text());
    if (!parsed) {
        return DecodingError::badValue;
    }
    out = *parsed;
    return std::nullopt;
}

void writeValue(LineWriter& out, const UUID& value) {
    out.plain(value.text());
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

void writeValue(LineWriter& out, Date value) {
    const std::string text = iso8601(value);
    if (text.empty()) {
        out.fail();
        return;
    }
    out.plain(text);
}

template <class E>
requires std::is_enum_v<E> Fault readValue(Pull& pull, E& out) {
    if (pull.next() != Pull::Kind::string) {
        return wrongKind(pull);
    }
    auto found = enumeration::named(casesOf(E{}), pull.text());
    if (!found) {
        return DecodingError::unknownCase;
    }
    out = *found;
    return std::nullopt;
}

template <class E>
requires std::is_enum_v<E>
void writeValue(LineWriter& out, E value) {
    out.plain(enumeration::name(casesOf(E{}), value));
}

template <class T>
Fault readValue(Pull& pull, std::optional<T>& out) {
    return readValue(pull, out.emplace());
}
template <class T>
Fault readValue(Pull& pull, OptionalBox<T>& out) {
    return readValue(pull, out.emplace());
}

// The fewest bytes of text that an element of a list takes when it is read without a fault, where
// that is worth knowing; none where it is not.
template <class T>
inline constexpr std::size_t fewestBytes = 0;
// {"id":"<36 characters>","name":"","section":"","active":true,"windows":0}
template <>
inline constexpr std::size_t fewestBytes<WorkspaceSummary> = 94;

// The first faulty element decides; the rest is only checked as JSON.
template <class T>
Fault readValue(Pull& pull, std::vector<T>& out) {
    if (pull.next() != Pull::Kind::array) {
        return wrongKind(pull);
    }
    out.clear();
    // Room for as many elements as the rest of the text can hold, taken at once: grown by doubling,
    // a list touches about twice and a half the memory it keeps, and one-shot runs pay for every
    // fresh page. What the list does not fill is never touched.
    constexpr std::size_t fewest = fewestBytes<T>;
    if constexpr (fewest > 0) {
        out.reserve(pull.remaining() / fewest + 1);
    }
    Fault fault;
    pull.enterArray();
    while (pull.element()) {
        if (fault) {
            pull.skip();
        } else {
            fault = readValue(pull, out.emplace_back());
        }
    }
    return fault;
}

template <class T>
void writeValue(LineWriter& out, const std::vector<T>& values) {
    out.open('[');
    for (const T& value : values) {
        out.element();
        writeValue(out, value);
    }
    out.close(']');
}

// MARK: Tables of fields

template <class Record>
struct Field {
    std::string_view key;
    // Members that are not optional must be on the wire.
    bool required = false;
    // Reads a value that is not null into its place in the record.
    Fault (*read)(Pull&, Record&) = nullptr;
    // Makes the field absent again, for a repeated key whose last value is null.
    void (*clear)(Record&) = nullptr;
    // Writes the member under `key`, or nothing when the field is absent.
    void (*write)(LineWriter&, std::string_view key, const Record&) = nullptr;
};

template <class M>
struct MemberOf;
template <class Record, class T>
struct MemberOf<T Record::*> {
    using Owner = Record;
    using Type = T;
};

template <auto member>
constexpr auto field(std::string_view key) {
    using Record = typename MemberOf<decltype(member)>::Owner;
    using T = typename MemberOf<decltype(member)>::Type;
    return Field<Record>{
        key,
        !isOptional<T>,
        [](Pull& pull, Record& record) { return readValue(pull, record.*member); },
        [](Record& record) { record.*member = {}; },
        [](LineWriter& out, std::string_view as, const Record& record) {
            const T& value = record.*member;
            if constexpr (isOptional<T>) {
                if (!value) {
                    return;
                }
                out.member(as);
                writeValue(out, *value);
            } else {
                out.member(as);
                writeValue(out, value);
            }
        },
    };
}

// A record's fields in the order of its members, which is the order a reading reports faults in, and
// the same fields in the order of their keys, which is the order they are written in.
template <class Record, std::size_t N>
struct Table {
    std::array<Field<Record>, N> fields;
    std::array<std::size_t, N> written;
};

template <class Record, std::size_t N>
constexpr Table<Record, N> fieldTable(const Field<Record> (&fields)[N]) {
    Table<Record, N> result{};
    for (std::size_t index = 0; index < N; ++index) {
        result.fields[index] = fields[index];
        result.written[index] = index;
    }
    for (std::size_t index = 1; index < N; ++index) {
        for (std::size_t at = index; at > 0; --at) {
            const std::string_view before = fields[result.written[at - 1]].key;
            const std::string_view after = fields[result.written[at]].key;
            if (before == after) {
                throw "a key is listed twice";  // not a constant expression: the table does not compile
            }
            if (before < after) {
                break;
            }
            std::swap(result.written[at - 1], result.written[at]);
        }
    }
    return result;
}

// Keys are a few ASCII letters: comparing them in place costs less than calling memcmp.
bool sameKey(std::string_view known, std::string_view key) {
    if (known.size() != key.size()) {
        return false;
    }
    for (std::size_t index = 0; index < known.size(); ++index) {
        if (known[index] != key[index]) {
            return false;
        }
    }
    return true;
}

// One object into a record. A member's last occurrence counts, null means absent, and when several
// fields are faulty the error is that of the first in the table, not the first in the text.
template <class Record, std::size_t N>
Fault readObject(Pull& pull, Record& record, const Table<Record, N>& table) {
    if (pull.next() != Pull::Kind::object) {
        return wrongKind(pull);
    }
    enum class Seen : unsigned char { absent, present, faulty };
    std::array<Seen, N> seen{};
    std::array<DecodingError, N> faults{};
    pull.enterObject();
    std::string_view key;
    // Writers sort their keys, as the application does: the search goes on in the order of the keys
    // from the field after the last one found, so that a sorted object finds each key at the first
    // or second try, and comes round to the start for any other order.
    std::size_t after = 0;
    static_assert(N <= 64);
    std::uint64_t met = 0;
    while (pull.member(key)) {
        std::size_t tried = 0;
        std::size_t place = after;
        for (; tried < N; ++tried, place = place + 1 == N ? 0 : place + 1) {
            if (sameKey(table.fields[table.written[place]].key, key)) {
                break;
            }
        }
        if (tried == N) {
            pull.skip();
            continue;
        }
        const std::size_t index = table.written[place];
        after = place + 1 == N ? 0 : place + 1;
        const Field<Record>& field = table.fields[index];
        // A field still holds what the record was made with until its key comes a second time.
        const bool again = (met >> index & 1) != 0;
        met |= std::uint64_t{1} << index;
        if (pull.next() == Pull::Kind::null) {
            field.clear(record);
            pull.null();
            seen[index] = Seen::absent;
            continue;
        }
        if (again) {
            field.clear(record);
        }
        const Fault fault = field.read(pull, record);
        seen[index] = fault ? Seen::faulty : Seen::present;
        if (fault) {
            faults[index] = *fault;
        }
    }
    for (std::size_t index = 0; index < N; ++index) {
        if (seen[index] == Seen::faulty) {
            return faults[index];
        }
        if (seen[index] == Seen::absent && table.fields[index].required) {
            return DecodingError::missingField;
        }
    }
    return std::nullopt;
}

template <class Record, std::size_t N>
void writeObject(LineWriter& out, const Record& record, const Table<Record, N>& table) {
    out.open('{');
    for (const std::size_t index : table.written) {
        table.fields[index].write(out, table.fields[index].key, record);
    }
    out.close('}');
}

// A record's table is defined after those of the records it holds.

template <>
struct Fields<CmuxPane> {
    static constexpr auto table = fieldTable<CmuxPane>({
        field<&CmuxPane::tab>("tab"),
        field<&CmuxPane::pane>("pane"),
    });
};

template <>
struct Fields<AgentPermission::Line> {
    using Line = AgentPermission::Line;
    static constexpr auto table = fieldTable<Line>({
        field<&Line::text>("text"),
        field<&Line::kind>("kind"),
    });
};

template <>
struct Fields<AgentPermission::Question::Option> {
    using Option = AgentPermission::Question::Option;
    static constexpr auto table = fieldTable<Option>({
        field<&Option::label>("label"),
        field<&Option::detail>("detail"),
        field<&Option::recommended>("recommended"),
    });
};

template <>
struct Fields<AgentPermission::Question> {
    using Question = AgentPermission::Question;
    static constexpr auto table = fieldTable<Question>({
        field<&Question::header>("header"),
        field<&Question::text>("text"),
        field<&Question::options>("options"),
        field<&Question::multiSelect>("multiSelect"),
    });
};

template <>
struct Fields<AgentPermission> {
    static constexpr auto table = fieldTable<AgentPermission>({
        field<&AgentPermission::action>("action"),
        field<&AgentPermission::subject>("subject"),
        field<&AgentPermission::note>("note"),
        field<&AgentPermission::lines>("lines"),
        field<&AgentPermission::folder>("folder"),
        field<&AgentPermission::complete>("complete"),
        field<&AgentPermission::questions>("questions"),
    });
};

// `host` is never written and never read: where an agent runs stays on the side that knows it.
template <>
struct Fields<Attention> {
    static constexpr auto table = fieldTable<Attention>({
        field<&Attention::agent>("agent"),
        field<&Attention::kind>("kind"),
        field<&Attention::message>("message"),
        field<&Attention::since>("since"),
        field<&Attention::session>("session"),
        field<&Attention::folder>("folder"),
    });
};

template <>
struct Fields<WorkspaceSummary> {
    static constexpr auto table = fieldTable<WorkspaceSummary>({
        field<&WorkspaceSummary::id>("id"),
        field<&WorkspaceSummary::name>("name"),
        field<&WorkspaceSummary::section>("section"),
        field<&WorkspaceSummary::active>("active"),
        field<&WorkspaceSummary::shortcut>("shortcut"),
        field<&WorkspaceSummary::windows>("windows"),
        field<&WorkspaceSummary::project>("project"),
        field<&WorkspaceSummary::attention>("attention"),
    });
};

template <>
struct Fields<ControlRequest> {
    static constexpr auto table = fieldTable<ControlRequest>({
        field<&ControlRequest::command>("command"),
        field<&ControlRequest::workspace>("workspace"),
        field<&ControlRequest::agent>("agent"),
        field<&ControlRequest::cwd>("cwd"),
        field<&ControlRequest::kind>("kind"),
        field<&ControlRequest::message>("message"),
        field<&ControlRequest::session>("session"),
        field<&ControlRequest::process>("process"),
        field<&ControlRequest::cmux>("cmux"),
        field<&ControlRequest::activity>("activity"),
        field<&ControlRequest::task>("task"),
        field<&ControlRequest::permission>("permission"),
        field<&ControlRequest::toolCall>("toolCall"),
    });
};

template <>
struct Fields<ControlResponse> {
    static constexpr auto table = fieldTable<ControlResponse>({
        field<&ControlResponse::ok>("ok"),
        field<&ControlResponse::error>("error"),
        field<&ControlResponse::paused>("paused"),
        field<&ControlResponse::workspace>("workspace"),
        field<&ControlResponse::workspaces>("workspaces"),
        field<&ControlResponse::decision>("decision"),
        field<&ControlResponse::choices>("choices"),
        field<&ControlResponse::approval>("approval"),
    });
};

template <>
struct Fields<ControlEvent> {
    static constexpr auto table = fieldTable<ControlEvent>({
        field<&ControlEvent::event>("event"),
        field<&ControlEvent::workspace>("workspace"),
    });
};

template <Tabled Record>
Fault readValue(Pull& pull, Record& out) {
    return readObject(pull, out, Fields<Record>::table);
}

template <Tabled Record>
void writeValue(LineWriter& out, const Record& value) {
    writeObject(out, value, Fields<Record>::table);
}

// MARK: Lines

// Room for the line of a permission: its texts and a little for the members around each.
std::size_t roughSize(const AgentPermission& value) {
    std::size_t size = 128 + value.subject.size();
    for (const auto& line : value.lines) {
        size += line.text.size() + 32;
    }
    return size;
}

template <class Record>
std::string lineOf(const Record& value, std::size_t room) {
    std::string text;
    text.reserve(room);
    LineWriter out(text);
    writeValue(out, value);
    if (!out.written()) {
        return "{}\n";
    }
    text.push_back('\n');
    return text;
}

// A record from the object the pull reader is at.
template <class T>
Result<T, DecodingError> recordAt(Pull& pull) {
    T record;
    const Fault fault = readValue(pull, record);
    if (fault) {
        return tirvel::failure(*fault);
    }
    return record;
}

// A reading of the whole text. A fault of the text anywhere, even after a faulty field, makes the
// message not JSON: the text is always read to its end.
template <class T, class Read>
Result<T, DecodingError> guarded(const Read& read) {
    try {
        return read();
    } catch (const Pull::Malformed&) {
        return tirvel::failure(DecodingError::notJSON);
    } catch (const std::bad_alloc&) {
        // A text too large to hold its records is no message the other side could have meant.
        return tirvel::failure(DecodingError::notJSON);
    }
}

}  // namespace

namespace ControlCoding {

std::string line(const ControlRequest& value) {
    return lineOf(value, 256 + (value.permission ? roughSize(*value.permission) : 0));
}
std::string line(const ControlResponse& value) {
    return lineOf(value, 256);
}
std::string line(const ControlEvent& value) {
    return lineOf(value, 256);
}
std::string line(const WorkspaceSummary& value) {
    return lineOf(value, 256);
}
std::string line(const Attention& value) {
    return lineOf(value, 256);
}
std::string line(const AgentPermission& value) {
    return lineOf(value, roughSize(value));
}

template <class T>
Result<T, DecodingError> decode(std::string_view line) {
    return guarded<T>([&] {
        Pull pull(line);
        if (pull.next() != Pull::Kind::object) {
            return Result<T, DecodingError>(tirvel::failure(DecodingError::notJSON));
        }
        auto record = recordAt<T>(pull);
        pull.end();
        return record;
    });
}

template <class T>
Result<std::vector<Result<T, DecodingError>>, DecodingError> decodeEach(std::string_view text) {
    using Records = std::vector<Result<T, DecodingError>>;
    return guarded<Records>([&] {
        Pull pull(text);
        if (pull.next() != Pull::Kind::array) {
            return Result<Records, DecodingError>(tirvel::failure(DecodingError::notJSON));
        }
        Records records;
        pull.enterArray();
        while (pull.element()) {
            if (pull.next() != Pull::Kind::object) {
                pull.skip();
                records.emplace_back(tirvel::failure(DecodingError::notJSON));
                continue;
            }
            records.push_back(recordAt<T>(pull));
        }
        pull.end();
        return Result<Records, DecodingError>(std::move(records));
    });
}

template Result<ControlRequest, DecodingError> decode<ControlRequest>(std::string_view);
template Result<ControlResponse, DecodingError> decode<ControlResponse>(std::string_view);
template Result<ControlEvent, DecodingError> decode<ControlEvent>(std::string_view);
template Result<WorkspaceSummary, DecodingError> decode<WorkspaceSummary>(std::string_view);
template Result<Attention, DecodingError> decode<Attention>(std::string_view);
template Result<AgentPermission, DecodingError> decode<AgentPermission>(std::string_view);

template Result<std::vector<Result<WorkspaceSummary, DecodingError>>, DecodingError>
    decodeEach<WorkspaceSummary>(std::string_view);

}  // namespace ControlCoding

}  // namespace tirvel
