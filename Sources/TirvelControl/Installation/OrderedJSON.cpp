/*
 * Reads JSON text into a tree that keeps object members in their written order and numbers as
 * their original text, lets callers look up and change members, and writes the tree back with a
 * chosen indent. parse() runs a Parser, which descends recursively, fills each node's storage_ in
 * place and reports the line of the first failure. text() and write() run a Writer, which walks
 * the tree and appends through an Output that trims the string when it is destroyed. Lookup,
 * replacement and comparison share text::canonicallyEqual, so they agree on which keys are the
 * same.
 */
#include "TirvelControl/Installation/OrderedJSON.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "TirvelControl/Services/ByteScan.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel {

namespace {

// Byte classes of the string scanner. A plain byte is taken as it is; everything else needs a look.
enum ByteClass : std::uint8_t { plainByte, quoteByte, backslashByte, controlByte, multiByte };

// Built at compile time and indexed by the byte as unsigned char, since a plain char may be
// negative. The quote and backslash are set after the loop because the loop marks them as plain.
constexpr std::array<std::uint8_t, 256> stringClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        classes[byte] = byte < 0x20 ? controlByte : byte >= 0x80 ? multiByte : plainByte;
    }
    classes['"'] = quoteByte;
    classes['\\'] = backslashByte;
    return classes;
}();

// Bytes the writer cannot copy as they stand.
constexpr std::array<bool, 256> quotedSpecial = [] {
    std::array<bool, 256> special{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) {
        special[byte] = true;
    }
    special['"'] = true;
    special['\\'] = true;
    for (std::size_t byte = 0x80; byte < 256; ++byte) {
        special[byte] = true;
    }
    return special;
}();

inline bool isSpace(char byte) {
    return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t';
}

inline bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Both callers take a length of 0 to mean that no well-formed sequence starts here: the parser
// fails on it and the writer substitutes a replacement character.
std::size_t utf8Length(const char* p, const char* end) {
    return bytes::sequenceLength(reinterpret_cast<const unsigned char*>(p),
                                 reinterpret_cast<const unsigned char*>(end));
}

}  // namespace

// One pass over the bytes with a single position that never moves back. A failure records its
// position; the line is counted from it only then, so success keeps no line bookkeeping.
class OrderedJSON::Parser {
public:
    // Keeps pointers into the text and no copy, so the text must outlive the parser.
    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Accepts exactly one value with optional white space around it; anything left over is a
    // failure. The line is one plus the line feeds before the failure: in a text whose second line
    // holds a bad value, one feed precedes it and the result is 2.
    Result<OrderedJSON, SyntaxError> parseDocument() {
        OrderedJSON result;
        skipSpace();
        if (value(result, 0)) {
            skipSpace();
            if (p_ == end_) {
                return result;
            }
            failAt(p_);
        }
        // Each path that returns false has gone through failAt, so failure_ is set by the time it
        // is read here.
        const char* stop = std::min(failure_, end_);
        const auto feeds = std::count(begin_, stop, '\n');
        return tirvel::failure(SyntaxError{1 + static_cast<std::int64_t>(feeds)});
    }

private:
    bool failAt(const char* at) {
        failure_ = at;
        return false;
    }

    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) {
            ++p_;
        }
    }

    // Chooses the reader from the first byte and fills out only on success. The root has depth 0
    // and containers pass depth + 1, so the check bounds the recursion however deeply the input is
    // nested; scalars count as a level too.
    bool value(OrderedJSON& out, int depth) {
        if (depth >= depthLimit) {
            return failAt(p_);
        }
        if (p_ == end_) {
            return failAt(p_);
        }
        switch (*p_) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text)) {
                    return false;
                }
                out.storage_.emplace<std::string>(std::move(text));
                return true;
            }
            case 't':
                return literal("true", out, true);
            case 'f':
                return literal("false", out, false);
            case 'n':
                if (!word("null")) {
                    return false;
                }
                out.storage_.emplace<Null>();
                return true;
            default:
                // Any other byte ends up here as well; if it cannot begin a number, digits()
                // records the failure at it.
                return number(out);
        }
    }

    // Starts on the opening brace. Members are collected in a local list and stored once the
    // closing brace is read, with duplicate keys kept in order.
    bool object(OrderedJSON& out, int depth) {
        ++p_;
        skipSpace();
        Members members;
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out.storage_.emplace<Members>();
            return true;
        }
        for (;;) {
            // Also reached after a comma, so a trailing comma as in {"a":1,} fails: a quote must
            // follow it.
            if (p_ == end_ || *p_ != '"') {
                return failAt(p_);
            }
            std::string key;
            if (!string(key)) {
                return false;
            }
            skipSpace();
            if (p_ == end_ || *p_ != ':') {
                return failAt(p_);
            }
            ++p_;
            skipSpace();
            // The value is read in place so that it is never moved once built.
            members.emplace_back(std::move(key));
            // The reference to the last member stays valid during the call, because nested
            // containers append to lists of their own and not to this one.
            if (!value(members.back().value, depth + 1)) {
                return false;
            }
            skipSpace();
            if (p_ == end_) {
                return failAt(p_);
            }
            if (*p_ == ',') {
                ++p_;
                skipSpace();
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            return failAt(p_);
        }
        out.storage_.emplace<Members>(std::move(members));
        return true;
    }

    // Works like object(), but leaves a trailing comma to value(): in [1,] it meets the bracket,
    // which cannot begin a number, and fails.
    bool array(OrderedJSON& out, int depth) {
        ++p_;
        skipSpace();
        Elements elements;
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out.storage_.emplace<Elements>();
            return true;
        }
        for (;;) {
            skipSpace();
            elements.emplace_back();
            if (!value(elements.back(), depth + 1)) {
                return false;
            }
            skipSpace();
            if (p_ == end_) {
                return failAt(p_);
            }
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                break;
            }
            return failAt(p_);
        }
        out.storage_.emplace<Elements>(std::move(elements));
        return true;
    }

    // At the opening quote. Runs of plain bytes are copied in one piece; most strings have no
    // escape at all and are built with a single allocation (or none, when short).
    bool string(std::string& out) {
        ++p_;
        // The run marks the first byte not yet copied to out. It is flushed at the closing quote
        // and before an escape, then restarts after the escape: a\nb is appended as a, a line feed
        // and b.
        const char* run = p_;
        for (;;) {
            while (p_ != end_ && stringClasses[static_cast<unsigned char>(*p_)] == plainByte) {
                ++p_;
            }
            if (p_ == end_) {
                return failAt(p_);
            }
            switch (stringClasses[static_cast<unsigned char>(*p_)]) {
                case quoteByte:
                    out.append(run, p_);
                    ++p_;
                    return true;
                case backslashByte:
                    out.append(run, p_);
                    if (!escape(out)) {
                        return false;
                    }
                    run = p_;
                    break;
                case controlByte:
                    // JSON requires control bytes in a string to be escaped, so a raw line feed or
                    // tab is an error.
                    return failAt(p_);
                default: {
                    const std::size_t length = utf8Length(p_, end_);
                    if (length == 0) {
                        return failAt(p_);
                    }
                    // A well-formed sequence stays in the current run and is copied along with the
                    // bytes around it.
                    p_ += length;
                    break;
                }
            }
        }
    }

    // At the backslash; consumes the escape and appends what it stands for.
    bool escape(std::string& out) {
        ++p_;
        if (p_ == end_) {
            return failAt(p_);
        }
        // The selector is consumed before it is judged, so the failure for an unknown one lies
        // just past it.
        const char selector = *p_++;
        switch (selector) {
            case '"':
                out.push_back('"');
                return true;
            case '\\':
                out.push_back('\\');
                return true;
            case '/':
                out.push_back('/');
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                return unicodeEscape(out);
            default:
                return failAt(p_);
        }
    }

    // Starts after the u. A high surrogate must be followed at once by an escaped low one, and a
    // low surrogate on its own fails, because half a pair has no UTF-8 form.
    bool unicodeEscape(std::string& out) {
        char32_t unit = 0;
        if (!hex4(unit)) {
            return false;
        }
        char32_t scalar = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (p_ == end_ || *p_ != '\\') {
                return failAt(p_);
            }
            // The length is tested first so that p_[1] is not read beyond the end.
            if (end_ - p_ < 2 || p_[1] != 'u') {
                return failAt(p_ + 1);
            }
            p_ += 2;
            char32_t low = 0;
            if (!hex4(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return failAt(p_);
            }
            scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return failAt(p_);
        }
        bytes::appendScalar(out, scalar);
        return true;
    }

    // Moves the position and sets out only when all four digits are good, so a failure is recorded
    // at the first of the four. 00e9 builds up as 0, 0, 0xE, 0xE9.
    bool hex4(char32_t& out) {
        if (end_ - p_ < 4) {
            return failAt(p_);
        }
        char32_t result = 0;
        for (int index = 0; index < 4; ++index) {
            const int digit = bytes::hexValue(p_[index]);
            if (digit < 0) {
                return failAt(p_);
            }
            result = (result << 4) | static_cast<char32_t>(digit);
        }
        p_ += 4;
        out = result;
        return true;
    }

    // Requires at least one digit, which is what rejects a lone minus, 1. and 1e in number().
    bool digits() {
        if (p_ == end_ || !isDigit(*p_)) {
            return failAt(p_);
        }
        do {
            ++p_;
        } while (p_ != end_ && isDigit(*p_));
        return true;
    }

    // Checks the grammar but converts nothing: the text is kept as written, so 1.10 or a very long
    // integer comes back out unchanged.
    bool number(OrderedJSON& out) {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') {
            ++p_;
        }
        // A leading zero stands alone. In 012 the number ends after 0, and the caller then fails
        // on the 1, which is neither a separator nor the end.
        if (p_ != end_ && *p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) {
                return false;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digits()) {
                return false;
            }
        }
        out.storage_.emplace<Number>(Number{std::string(start, p_)});
        return true;
    }

    // The length is compared first so that memcmp stays inside the text. What follows the word is
    // left to the caller, which rejects the x in truex.
    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - p_) < expected.size() ||
            std::memcmp(p_, expected.data(), expected.size()) != 0) {
            return failAt(p_);
        }
        p_ += expected.size();
        return true;
    }

    bool literal(std::string_view expected, OrderedJSON& out, bool truth) {
        if (!word(expected)) {
            return false;
        }
        out.storage_.emplace<bool>(truth);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* failure_ = nullptr;
};

namespace {

// Appends to a text through a cursor: the text grows in large steps and is trimmed to what was
// written at the end, which keeps the many small appends of writing out of std::string's slow path.
class Output {
public:
    // Bytes below used_ are written text and those from used_ to the string's size are spare room.
    // Existing content is kept, and the string has its final length only after the destructor has
    // run.
    explicit Output(std::string& out) : out_(out), used_(out.size()) {}
    ~Output() { out_.resize(used_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    [[gnu::always_inline]] void put(char byte) {
        room(1)[0] = byte;
        ++used_;
    }
    // The source must not lie inside the output string, because room() may reallocate that string
    // before the copy.
    [[gnu::always_inline]] void put(const char* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        used_ += count;
    }
    [[gnu::always_inline]] void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }

private:
    // The returned pointer holds only until the next growth, so it is used at once and not kept.
    [[gnu::always_inline]] char* room(std::size_t count) {
        if (out_.size() - used_ < count) [[unlikely]] {
            grow(count);
        }
        return out_.data() + used_;
    }
    [[gnu::noinline]] void grow(std::size_t count) {
        // Doubling keeps the number of reallocations low, and the second term covers a large
        // append. An empty string asked for 5 bytes grows to 261; one of size 261 with 250 used,
        // asked for 20, grows to 526.
        out_.resize(std::max(out_.size() * 2, used_ + count + 256));
    }

    std::string& out_;
    std::size_t used_;
};

// Writes the text as a JSON string. Bytes from run up to p are waiting to be copied in one piece,
// and are flushed before anything is written in place of a byte.
void quoteInto(Output& out, std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    while (p != end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (!quotedSpecial[byte]) {
            ++p;
            continue;
        }
        if (byte >= 0x80) {
            // Well-formed sequences are copied as they are; a stray byte becomes U+FFFD, so the
            // written text is always UTF-8 and reads back.
            const std::size_t length = utf8Length(p, end);
            if (length != 0) {
                p += length;
                continue;
            }
            // Flushes what came before, then skips a single byte, so that a sequence starting
            // right after the stray one is still recognised.
            out.put(run, static_cast<std::size_t>(p - run));
            out.put("\xEF\xBF\xBD");
            run = ++p;
            continue;
        }
        out.put(run, static_cast<std::size_t>(p - run));
        switch (byte) {
            case '"':
                out.put("\\\"");
                break;
            case '\\':
                out.put("\\\\");
                break;
            case '\b':
                out.put("\\b");
                break;
            case '\t':
                out.put("\\t");
                break;
            case '\n':
                out.put("\\n");
                break;
            case '\f':
                out.put("\\f");
                break;
            case '\r':
                out.put("\\r");
                break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', hexDigits[byte >> 4], hexDigits[byte & 0xF]};
                out.put(escaped, sizeof escaped);
                break;
            }
        }
        run = ++p;
    }
    out.put(run, static_cast<std::size_t>(p - run));
    out.put('"');
}

}  // namespace

// Keeps a run of indentation ready so that each line's indent is one append.
class OrderedJSON::Writer {
public:
    // The indent is held as a view, so the caller's text must outlive the writer.
    Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

    // The level is that of the line the node starts on: children are padded one level deeper and
    // the closing bracket comes back to it. The opening bracket is not padded and no line feed
    // follows the last one, so the caller decides what surrounds the value.
    void write(const OrderedJSON& node, int level) {
        switch (node.kind()) {
            case Kind::object: {
                const auto& members = std::get<Members>(node.storage_);
                if (members.empty()) {
                    out_.put("{}");
                    return;
                }
                out_.put('{');
                bool first = true;
                for (const Member& member : members) {
                    // The comma is written ahead of each later member, so none is left after the
                    // last.
                    out_.put(first ? std::string_view("\n") : std::string_view(",\n"));
                    first = false;
                    pad(level + 1);
                    quoteInto(out_, member.key);
                    out_.put(": ");
                    write(member.value, level + 1);
                }
                out_.put('\n');
                pad(level);
                out_.put('}');
                return;
            }
            case Kind::array: {
                const auto& elements = std::get<Elements>(node.storage_);
                if (elements.empty()) {
                    out_.put("[]");
                    return;
                }
                out_.put('[');
                bool first = true;
                for (const OrderedJSON& element : elements) {
                    out_.put(first ? std::string_view("\n") : std::string_view(",\n"));
                    first = false;
                    pad(level + 1);
                    write(element, level + 1);
                }
                out_.put('\n');
                pad(level);
                out_.put(']');
                return;
            }
            case Kind::string:
                quoteInto(out_, std::get<std::string>(node.storage_));
                return;
            case Kind::number:
                // Written exactly as stored, with neither quoting nor a check.
                out_.put(std::get<Number>(node.storage_).text);
                return;
            case Kind::boolean:
                out_.put(std::get<bool>(node.storage_) ? std::string_view("true")
                                                       : std::string_view("false"));
                return;
            case Kind::null:
                out_.put("null");
                return;
        }
    }

private:
    void pad(int level) {
        // The level must not be negative, as the cast would turn it into a huge width. With a
        // two-blank indent, level 3 needs 6 bytes; an empty indent gives width 0, so the loop
        // below does not run.
        const std::size_t width = static_cast<std::size_t>(level) * indent_.size();
        while (padding_.size() < width) {
            padding_.append(indent_);
        }
        out_.put(padding_.data(), width);
    }

    // Destroyed along with the writer, which is the moment the target string is trimmed to its
    // written length.
    Output out_;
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

// Takes the list as given: order and duplicate keys are left alone.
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

// The text is not checked, and the writer copies it unquoted, so the caller must pass a valid JSON
// number for the output to be valid JSON.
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

const OrderedJSON::Members* OrderedJSON::members() const noexcept {
    return std::get_if<Members>(&storage_);
}

// Null unless the node is an object. The pointer leads into the node itself, so changes through it
// change the tree, and it is void once the node is given another kind of value.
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

// The optional keeps a stored false apart from a node that is not a boolean.
std::optional<bool> OrderedJSON::booleanValue() const noexcept {
    const bool* truth = std::get_if<bool>(&storage_);
    return truth ? std::optional<bool>(*truth) : std::nullopt;
}

Result<OrderedJSON, OrderedJSON::SyntaxError> OrderedJSON::parse(std::string_view text) {
    return Parser(text).parseDocument();
}

// Returns the leading blanks of the first indented line after the first non-empty one, or two
// blanks if there is none. For an opening brace followed by a line that starts with a tab, the
// first line is passed over and the result is one tab.
std::string OrderedJSON::indentation(std::string_view text) {
    // Lines end at a line feed that is not the second half of CR LF: CR LF is one character and not
    // a line feed, so a file broken only by CR LF is a single line. Empty lines do not count, and
    // the first line is never looked at.
    const std::string fallback = "  ";
    std::size_t start = 0;
    bool sawFirstLine = false;
    while (start < text.size()) {
        std::size_t stop = start;
        while (stop < text.size() && !(text[stop] == '\n' && (stop == 0 || text[stop - 1] != '\r'))) {
            ++stop;
        }
        if (stop > start) {
            if (sawFirstLine) {
                std::size_t blanks = start;
                while (blanks < stop && (text[blanks] == ' ' || text[blanks] == '\t')) {
                    ++blanks;
                }
                if (blanks > start) {
                    // One indented line decides; lines that start without a blank are passed over
                    // and the search goes on.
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
    // The temporary writer is destroyed at the end of this statement, so the string is already
    // trimmed when the caller sees it. Text that was in it beforehand stays in front.
    Writer(out, indent).write(*this, level);
}

// Searches from the back, so the last of several equal keys wins. Gives null both for a missing
// key and for a node that is not an object; the pointer is into the tree and may be void after
// members are added or removed.
const OrderedJSON* OrderedJSON::operator[](std::string_view key) const {
    const Members* list = members();
    if (!list) {
        return nullptr;
    }
    for (auto member = list->rbegin(); member != list->rend(); ++member) {
        if (text::canonicallyEqual(member->key, key)) {
            return &member->value;
        }
    }
    return nullptr;
}

// Replaces, adds or removes one member, and does nothing on a node that is not an object. An empty
// optional removes, whereas a JSON null is stored like any other value.
void OrderedJSON::set(std::string_view key, std::optional<OrderedJSON> value) {
    Members* list = members();
    if (!list) {
        return;
    }
    for (auto member = list->rbegin(); member != list->rend(); ++member) {
        if (text::canonicallyEqual(member->key, key)) {
            if (value) {
                // Only the value changes, so the member keeps its place and the spelling of its
                // key.
                member->value = std::move(*value);
            } else {
                // The base of a reverse iterator is one past its element, so the next one's base
                // is the element itself: for b in a, b, c the plain base is c and this is b. Only
                // this match is removed, and earlier duplicates stay.
                list->erase(std::next(member).base());
            }
            return;
        }
    }
    if (value) {
        // New members go to the end; removing a key that is not there changes nothing.
        list->emplace_back(std::string(key), std::move(*value));
    }
}

// Compares the trees recursively. Object members are compared in order, so the same members in
// another order make unequal objects.
bool operator==(const OrderedJSON& a, const OrderedJSON& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    // The kinds are known to be equal here, so the accessors dereferenced below do not return
    // null.
    switch (a.kind()) {
        case OrderedJSON::Kind::object:
            return *a.members() == *b.members();
        case OrderedJSON::Kind::array:
            return *a.elements() == *b.elements();
        case OrderedJSON::Kind::string:
            return text::canonicallyEqual(*a.stringValue(), *b.stringValue());
        case OrderedJSON::Kind::number:
            // Numbers are compared by their text; nothing converts 1 and 1.0 to a common value.
            return text::canonicallyEqual(*a.numberText(), *b.numberText());
        case OrderedJSON::Kind::boolean:
            return *a.booleanValue() == *b.booleanValue();
        case OrderedJSON::Kind::null:
            return true;
    }
    return false;
}

bool operator==(const OrderedJSON::Member& a, const OrderedJSON::Member& b) {
    return text::canonicallyEqual(a.key, b.key) && a.value == b.value;
}

}  // namespace tirvel
