// The order-preserving JSON value: its parser on the library's pull reader, its writer, the
// indentation finder, the keyed accessor and equality.

#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <algorithm>
#include <cstring>

#include "TirvelControl/Services/ByteScan.hpp"
#include "TirvelControl/Services/JSON.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel {

namespace {

using json::Pull;

// Where a fault lies, as a person finds it in an editor.
OrderedJSON::SyntaxError syntaxError(std::string_view text, const Pull::Malformed& fault) {
    // The offset is cut to the text's length, so a fault reported at or past the end still gives a
    // place inside the text.
    const auto stop = text.begin() + static_cast<std::ptrdiff_t>(std::min(fault.offset, text.size()));
    // The search runs backwards from the fault. The base of the reverse iterator it finds is the
    // byte just after that line feed, or the start of the text when there is none.
    const auto lineStart = std::find(std::make_reverse_iterator(stop), text.rend(), '\n').base();
    // Continuation bytes are the inside of a character.
    const auto characters = std::count_if(
        lineStart, stop, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
    return {1 + std::count(text.begin(), stop, '\n'), 1 + characters, fault.fault};
}

// Appends to a text through a cursor: the text grows in large steps and is trimmed to what was
// written at the end, which keeps the many small appends of writing out of std::string's slow path.
// It is a sink of the shared string quoting.
class Output {
public:
    // Writing starts after whatever the string already holds, so that text is kept.
    explicit Output(std::string& out) : out_(out), used_(out.size()) {}
    // Until this runs the string may be longer than what was written, with filler after `used_`,
    // so its owner must not read it while an Output is at work on it.
    ~Output() { out_.resize(used_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    [[gnu::always_inline]] void push(char byte) {
        room(1)[0] = byte;
        ++used_;
    }
    [[gnu::always_inline]] void append(std::string_view bytes) {
        // `bytes` must not point into `out_`: making room may move the string's storage and leave
        // the view dangling.
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    // Each push and append lands in the string at once, so nothing is held back to be flushed
    // here.
    void settle() {}

private:
    // Gives the place for the next `count` bytes without advancing `used_`, which the caller does
    // after writing. The pointer holds only until the next growth.
    [[gnu::always_inline]] char* room(std::size_t count) {
        if (out_.size() - used_ < count) [[unlikely]] {
            grow(count);
        }
        return out_.data() + used_;
    }
    [[gnu::noinline]] void grow(std::size_t count) {
        // Doubling keeps the number of reallocations low for a long text, and the second term
        // covers a small start or one large append: an empty string asked for 2 bytes grows to
        // 258.
        out_.resize(std::max(out_.size() * 2, used_ + count + 256));
    }

    std::string& out_;
    std::size_t used_;
};

}  // namespace

// The pull reader lexes every token and finds every fault but one: the depth of nesting, which only
// this reader limits, because it recurses.
class OrderedJSON::Parser {
public:
    explicit Parser(std::string_view text) : pull_(text, Pull::ByteOrderMark::refused) {}

    OrderedJSON document() {
        OrderedJSON result;
        value(result, 0);
        pull_.end();
        return result;
    }

private:
    void value(OrderedJSON& out, int depth) {
        const Pull::Kind kind = pull_.next();
        // Depth counts the containers around a value. The test comes before the kind is looked at,
        // so a scalar is refused as well: with a limit of 2, [[]] would pass and [[1]] would not,
        // its 1 being at depth 2. The fault is thrown as the reader's own type, so `parse` reports
        // it like any other.
        if (depth >= depthLimit) {
            throw Pull::Malformed{pull_.offset(), json::Fault::tooDeep};
        }
        switch (kind) {
            case Pull::Kind::object:
                object(out, depth);
                return;
            case Pull::Kind::array:
                array(out, depth);
                return;
            case Pull::Kind::string:
                // The reader fills the string inside the variant directly, with no temporary to
                // move.
                pull_.string(out.storage_.emplace<std::string>());
                return;
            case Pull::Kind::number:
                // A number stays as its source text and is never converted, so 1.0 or 1e2 is
                // written back as it was spelled.
                out.storage_.emplace<Number>(Number{std::string(pull_.numberText())});
                return;
            case Pull::Kind::boolean:
                out.storage_.emplace<bool>(pull_.boolean());
                return;
            case Pull::Kind::null:
                pull_.null();
                out.storage_.emplace<Null>();
                return;
        }
    }

    void object(OrderedJSON& out, int depth) {
        pull_.enterObject();
        // A repeated key is not a fault: each member is kept in the text's order, and `operator[]`
        // then reads the last one.
        Members members;
        std::string_view key;
        while (pull_.member(key)) {
            // The value is read in place so that it is never moved once built.
            members.emplace_back(std::string(key));
            // The reference into `members` holds through the recursion, because a nested object or
            // array fills a list of its own.
            value(members.back().value, depth + 1);
        }
        out.storage_.emplace<Members>(std::move(members));
    }

    void array(OrderedJSON& out, int depth) {
        pull_.enterArray();
        Elements elements;
        while (pull_.element()) {
            // The new element starts as null and is filled where it stands.
            value(elements.emplace_back(), depth + 1);
        }
        out.storage_.emplace<Elements>(std::move(elements));
    }

    Pull pull_;
};

// Keeps a run of indentation ready so that each line's indent is one append.
class OrderedJSON::Writer {
public:
    Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

    // `level` is the depth of the line the node starts on. The opening bracket goes where the
    // cursor is, the children one level deeper, and the closing bracket back at `level`. Neither
    // indent nor final line feed is added around the node itself, which leaves both to the caller.
    void write(const OrderedJSON& node, int level) {
        switch (node.kind()) {
            case Kind::object: {
                const auto& members = std::get<Members>(node.storage_);
                if (members.empty()) {
                    // An empty object stays on one line, as an empty array does below.
                    out_.append("{}");
                    return;
                }
                out_.push('{');
                bool first = true;
                for (const Member& member : members) {
                    out_.append(first ? std::string_view("\n") : std::string_view(",\n"));
                    first = false;
                    pad(level + 1);
                    quote(member.key);
                    out_.append(": ");
                    write(member.value, level + 1);
                }
                out_.push('\n');
                pad(level);
                out_.push('}');
                return;
            }
            case Kind::array: {
                const auto& elements = std::get<Elements>(node.storage_);
                if (elements.empty()) {
                    out_.append("[]");
                    return;
                }
                out_.push('[');
                bool first = true;
                for (const OrderedJSON& element : elements) {
                    out_.append(first ? std::string_view("\n") : std::string_view(",\n"));
                    first = false;
                    pad(level + 1);
                    write(element, level + 1);
                }
                out_.push('\n');
                pad(level);
                out_.push(']');
                return;
            }
            case Kind::string:
                quote(std::get<std::string>(node.storage_));
                return;
            case Kind::number:
                // The text goes out unquoted and unchecked, so whoever builds a value with
                // `number` must pass a valid JSON number.
                out_.append(std::get<Number>(node.storage_).text);
                return;
            case Kind::boolean:
                out_.append(std::get<bool>(node.storage_) ? std::string_view("true")
                                                          : std::string_view("false"));
                return;
            case Kind::null:
                out_.append("null");
                return;
        }
    }

private:
    // A value built in code may hold bytes that are not UTF-8; they become U+FFFD, so the written
    // text is always UTF-8 and reads back.
    void quote(std::string_view text) { bytes::quote<false>(out_, text, true); }

    // The run only ever grows and is shared by all levels: with an indent of two spaces, level 3
    // takes its first 6 bytes. An empty indent gives width 0, so the loop does not run.
    void pad(int level) {
        const std::size_t width = static_cast<std::size_t>(level) * indent_.size();
        while (padding_.size() < width) {
            padding_.append(indent_);
        }
        out_.append(std::string_view(padding_.data(), width));
    }

    Output out_;
    // Only a view, so the caller's indent must outlive the writer.
    std::string_view indent_;
    std::string padding_;
};

OrderedJSON::OrderedJSON() noexcept : storage_(std::in_place_type<Null>) {}

OrderedJSON OrderedJSON::object() {
    return object(Members());
}

OrderedJSON OrderedJSON::array() {
    return array(Elements());
}

OrderedJSON OrderedJSON::object(Members members) {
    OrderedJSON value;
    value.storage_.emplace<Members>(std::move(members));
    return value;
}

OrderedJSON OrderedJSON::array(Elements elements) {
    OrderedJSON value;
    value.storage_.emplace<Elements>(std::move(elements));
    return value;
}

OrderedJSON OrderedJSON::string(std::string text) {
    OrderedJSON value;
    value.storage_.emplace<std::string>(std::move(text));
    return value;
}

OrderedJSON OrderedJSON::number(std::string text) {
    OrderedJSON value;
    value.storage_.emplace<Number>(Number{std::move(text)});
    return value;
}

OrderedJSON OrderedJSON::boolean(bool truth) {
    OrderedJSON value;
    value.storage_.emplace<bool>(truth);
    return value;
}

OrderedJSON OrderedJSON::null() noexcept {
    return OrderedJSON();
}

// This and the accessors below give null, or no value, when the node is of another kind, so one
// call both tests the kind and reaches the content.
const OrderedJSON::Members* OrderedJSON::members() const noexcept {
    return std::get_if<Members>(&storage_);
}

OrderedJSON::Members* OrderedJSON::members() noexcept {
    return std::get_if<Members>(&storage_);
}

const OrderedJSON::Elements* OrderedJSON::elements() const noexcept {
    return std::get_if<Elements>(&storage_);
}

OrderedJSON::Elements* OrderedJSON::elements() noexcept {
    return std::get_if<Elements>(&storage_);
}

const std::string* OrderedJSON::stringValue() const noexcept {
    return std::get_if<std::string>(&storage_);
}

const std::string* OrderedJSON::numberText() const noexcept {
    const Number* number = std::get_if<Number>(&storage_);
    return number ? &number->text : nullptr;
}

// An optional rather than a plain bool, to keep a stored false apart from a value that is not a
// boolean.
std::optional<bool> OrderedJSON::booleanValue() const noexcept {
    const bool* truth = std::get_if<bool>(&storage_);
    return truth ? std::optional<bool>(*truth) : std::nullopt;
}

Result<OrderedJSON, OrderedJSON::SyntaxError> OrderedJSON::parse(std::string_view text) {
    // The parser reports faults by throwing; they are turned into a Result here. Other exceptions,
    // such as a failed allocation, pass through.
    try {
        return Parser(text).document();
    } catch (const Pull::Malformed& fault) {
        return failure(syntaxError(text, fault));
    }
}

std::string OrderedJSON::indentation(std::string_view text) {
    // Lines end at a line feed that is not the second half of CR LF: CR LF is one character and not
    // a line feed, so a file broken only by CR LF is a single line. Empty lines do not count, and
    // the first line is never looked at.
    const std::string fallback = "  ";
    std::size_t start = 0;
    bool sawFirstLine = false;
    while (start < text.size()) {
        std::size_t stop = start;
        // The test for position 0 comes first because a line feed there has no byte before it to
        // look at.
        while (stop < text.size() && !(text[stop] == '\n' && (stop == 0 || text[stop - 1] != '\r'))) {
            ++stop;
        }
        if (stop > start) {
            if (sawFirstLine) {
                std::size_t blanks = start;
                while (blanks < stop && (text[blanks] == ' ' || text[blanks] == '\t')) {
                    ++blanks;
                }
                // The first later line that begins with blanks decides, and its whole run is
                // returned. For "{", then a tab and a member on the next line, that is one tab.
                // Lines without indentation are passed over.
                if (blanks > start) {
                    return std::string(text.substr(start, blanks - start));
                }
            }
            sawFirstLine = true;
        }
        start = stop + 1;
    }
    return fallback;
}

std::string OrderedJSON::text(std::string_view indent) const {
    std::string out;
    write(out, indent, 0);
    return out;
}

void OrderedJSON::write(std::string& out, std::string_view indent, int level) const {
    // The temporary Writer is destroyed at the end of this statement, which trims `out` to its
    // real length before the caller sees it.
    Writer(out, indent).write(*this, level);
}

const OrderedJSON* OrderedJSON::operator[](std::string_view key) const {
    const Members* list = members();
    if (!list) {
        return nullptr;
    }
    // Searching from the back makes the last of several equal keys win.
    for (auto member = list->rbegin(); member != list->rend(); ++member) {
        if (text::canonicallyEqual(member->key, key)) {
            return &member->value;
        }
    }
    return nullptr;
}

// Acts on the member `operator[]` would find. A replaced value keeps its member's place and the
// key's existing spelling, a new key goes to the end, and an absent value removes the member. Only
// that one member is touched: removing "a" from {"a":1,"a":2} leaves "a":1. Nothing happens on a
// value that is not an object.
void OrderedJSON::set(std::string_view key, std::optional<OrderedJSON> value) {
    Members* list = members();
    if (!list) {
        return;
    }
    for (auto member = list->rbegin(); member != list->rend(); ++member) {
        if (text::canonicallyEqual(member->key, key)) {
            if (value) {
                member->value = std::move(*value);
            } else {
                // A reverse iterator's base is one past its element, so the next one's base is the
                // element itself. Erasing invalidates the loop's iterators, hence the return
                // straight after.
                list->erase(std::next(member).base());
            }
            return;
        }
    }
    if (value) {
        list->emplace_back(std::string(key), std::move(*value));
    }
}

bool operator==(const OrderedJSON& a, const OrderedJSON& b) {
    // Once the kinds agree, the accessors below cannot return null, so they are dereferenced
    // without a test.
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case OrderedJSON::Kind::object:
            // Members are compared in order, so the same members in another order make a different
            // object.
            return *a.members() == *b.members();
        case OrderedJSON::Kind::array:
            return *a.elements() == *b.elements();
        case OrderedJSON::Kind::string:
            return text::canonicallyEqual(*a.stringValue(), *b.stringValue());
        case OrderedJSON::Kind::number:
            // The spelling is compared, not the value: 1 and 1.0 differ.
            return text::canonicallyEqual(*a.numberText(), *b.numberText());
        case OrderedJSON::Kind::boolean:
            return *a.booleanValue() == *b.booleanValue();
        case OrderedJSON::Kind::null:
            return true;
    }
    return false;
}

// Comparing two member lists comes through here, and comparing the values goes back to the
// operator above, down the whole tree.
bool operator==(const OrderedJSON::Member& a, const OrderedJSON::Member& b) {
    return text::canonicallyEqual(a.key, b.key) && a.value == b.value;
}

}  // namespace tirvel
