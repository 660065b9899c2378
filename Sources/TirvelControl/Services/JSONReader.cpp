// The general JSON reader: RFC 8259 text into nlohmann::json values.
//
// nlohmann's own lexer reads one byte at a time through an input adapter and appends each byte of a
// string separately, about 85 instructions a byte; a hook input of a megabyte (a file an agent wants
// to write) then costs more than the rest of the run together. This reader copies plain runs of a
// string sixteen bytes at a time and builds the same values: non-negative integers as unsigned, negative
// ones as signed, integers beyond 64 bits and everything with a fraction or exponent as double, the
// last of duplicate keys, a leading byte order mark skipped. It refuses what nlohmann refuses (numbers
// that overflow a double, lone surrogates, malformed UTF-8, control characters in strings) and also a
// NUL byte, which nlohmann would take for the end of the input.
//
// The pull reader hands out the same tokens one at a time, lexed by the same code, for a caller that
// decodes into its own records and would only build a tree to take it apart and free it again.

#include "TirvelControl/Services/JSON.hpp"

#include "TirvelControl/Services/ByteScan.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <fast_float/fast_float.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tirvel::json {
namespace {

using Byte = unsigned char;

bool isDigit(Byte byte) {
    return byte >= '0' && byte <= '9';
}

// The bytes a string cannot copy as they are: the quotation mark, the reverse solidus, control
// characters and the start of a multi-byte sequence.
bytes::BlockMask stops(bytes::Block block) {
    return bytes::controlOrMultiByte(block) | (block == bytes::splat('"')) | (block == bytes::splat('\\'));
}

// What each escape of one letter stands for, by that letter; 0 for "u" and the letters that escape
// nothing.
constexpr auto shortEscapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

bool isPlain(Byte byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The first byte at or after `at` that a string cannot copy as it is.
const Byte* plainRun(const Byte* at, const Byte* end) {
    at = bytes::skipBlocks(at, end, stops);
    // Short of the end, the blocks stopped at a byte that ends the run.
    if (bytes::blockScan && static_cast<std::size_t>(end - at) >= bytes::blockSize) {
        return at;
    }
    while (at < end && isPlain(*at)) {
        ++at;
    }
    return at;
}

#if defined(__SSE2__)
// The bytes of 64 that a reverse solidus escapes, given the marks of the reverse solidi among them;
// `carry` says whether the first is escaped by the last of the 64 before, and is set for the next 64.
// A run of reverse solidi escapes every second byte from its start and, when its length is odd, the
// byte after it; adding the starts of the runs that begin on an odd position to the marks carries
// across each such run and so tells the runs that start on an even position from those that start
// on an odd one.
std::uint64_t escapedBytes(std::uint64_t solidi, std::uint64_t& carry) {
    constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
    solidi &= ~carry;
    const std::uint64_t followsSolidus = solidi << 1 | carry;
    const std::uint64_t oddStarts = solidi & ~evenBits & ~followsSolidus;
    std::uint64_t evenStartsEnds = 0;
    carry = __builtin_add_overflow(oddStarts, solidi, &evenStartsEnds) ? 1 : 0;
    const std::uint64_t invert = evenStartsEnds << 1;
    return (evenBits ^ invert) & followsSolidus;
}

// The marks of the bytes of 64 at `at` that equal `byte`, one bit each.
std::uint64_t marks64(const Byte* at, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t marks = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        marks |= static_cast<std::uint64_t>(found) << (16 * part);
    }
    return marks;
}
#endif

// The closing quotation mark of a string whose content starts at `at`, or `end`; escapes are skipped,
// nothing is checked.
//
// Stopping at each reverse solidus made this scan take as long as the decoding after it on text whose
// every line has escapes (a source file's quotation marks and line feeds): where SSE2 is there, it
// works out which quotation marks are escaped 64 bytes at a time, without a branch per escape.
const Byte* closingQuote(const Byte* at, const Byte* end) {
#if defined(__SSE2__)
    std::uint64_t carry = 0;
    while (end - at >= 64) {
        const std::uint64_t escaped = escapedBytes(marks64(at, '\\'), carry);
        const std::uint64_t closing = marks64(at, '"') & ~escaped;
        if (closing != 0) {
            return at + __builtin_ctzll(closing);
        }
        at += 64;
    }
    // The rest byte by byte, from past the byte the last 64 escaped.
    if (carry != 0 && at < end) {
        ++at;
    }
#endif
    for (;;) {
        at = bytes::skipBlocks(at, end, [](bytes::Block block) {
            return (block == bytes::splat('"')) | (block == bytes::splat('\\'));
        });
        while (at < end && *at != '"' && *at != '\\') {
            ++at;
        }
        if (at == end || *at == '"') {
            return at;
        }
        at += end - at >= 2 ? 2 : 1;
    }
}

class Reader {
    // Lexes each of its tokens with this reader's own code, so that both accept exactly the same texts.
    friend class tirvel::json::Pull;

public:
    explicit Reader(std::string_view text)
        : at_(reinterpret_cast<const Byte*>(text.data())), end_(at_ + text.size()) {}

    bool document(Value& root) {
        if (end_ - at_ >= 3 && at_[0] == 0xEF && at_[1] == 0xBB && at_[2] == 0xBF) {
            at_ += 3;
        }
        // The containers still open, innermost last. Nesting has no limit, so it is never recursion.
        std::vector<Value*> open;
        Value* slot = &root;
        for (;;) {
            skipSpace();
            if (at_ == end_) {
                return false;
            }
            if (*at_ == '{' || *at_ == '[') {
                const bool isObject = *at_ == '{';
                ++at_;
                *slot = isObject ? Value::object() : Value::array();
                skipSpace();
                if (at_ < end_ && *at_ == (isObject ? '}' : ']')) {
                    ++at_;
                } else {
                    open.push_back(slot);
                    slot = element(*slot);
                    if (slot == nullptr) {
                        return false;
                    }
                    continue;
                }
            } else if (!scalar(*slot)) {
                return false;
            }

            // A value is complete: go on with its container, or close containers until one goes on.
            for (;;) {
                skipSpace();
                if (open.empty()) {
                    return at_ == end_;
                }
                if (at_ == end_) {
                    return false;
                }
                Value& container = *open.back();
                if (*at_ == ',') {
                    ++at_;
                    slot = element(container);
                    if (slot == nullptr) {
                        return false;
                    }
                    break;
                }
                if (*at_ != (container.is_object() ? '}' : ']')) {
                    return false;
                }
                ++at_;
                open.pop_back();
            }
        }
    }

private:
    void skipSpace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }

    // The place of the container's next value; for an object after reading its key and colon.
    Value* element(Value& container) {
        if (container.is_array()) {
            return &container.get_ref<Value::array_t&>().emplace_back();
        }
        skipSpace();
        std::string key;
        if (at_ == end_ || *at_ != '"' || !string(key)) {
            return nullptr;
        }
        skipSpace();
        if (at_ == end_ || *at_ != ':') {
            return nullptr;
        }
        ++at_;
        auto& members = container.get_ref<Value::object_t&>();
        // Writers that sort their keys (the application does) append at the end of the tree, and
        // those that sort them the other way at its start; neither needs a search from the root.
        if (members.empty() || members.rbegin()->first < key) {
            return &members.emplace_hint(members.end(), std::move(key), nullptr)->second;
        }
        if (key < members.begin()->first) {
            return &members.emplace_hint(members.begin(), std::move(key), nullptr)->second;
        }
        // A repeated key keeps its place; the later value replaces the earlier one.
        return &members[std::move(key)];
    }

    bool scalar(Value& out) {
        switch (*at_) {
            case '"': {
                std::string text;
                if (!string(text)) {
                    return false;
                }
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return word("true");
            case 'f':
                out = false;
                return word("false");
            case 'n':
                out = nullptr;
                return word("null");
            default:
                return number(out);
        }
    }

    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
            std::memcmp(at_, expected.data(), expected.size()) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    // At the opening quotation mark.
    bool string(std::string& out) {
        ++at_;
        const Byte* run = at_;
        at_ = plainRun(at_, end_);
        if (at_ == end_) {
            return false;
        }
        if (*at_ == '"') {
            out.assign(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            ++at_;
            return true;
        }
        // A string with an escape or a multi-byte character is decoded in place into room for its raw
        // length: nothing stands for more bytes than its text takes, so the decoded text always fits,
        // and a block more lets every block be stored whole before its stops are looked at.
        // A short one is decoded on the stack and then copied, so that it takes no more memory than
        // its text needs (none beyond the string itself when it fits there).
        const Byte* const close = closingQuote(at_, end_);
        const auto raw = static_cast<std::size_t>(close - run);
        // Nothing after the closing quotation mark is read while decoding, so that the room holds
        // whatever the bytes up to it are.
        struct Bound {
            const Byte*& end;
            const Byte* const saved;
            ~Bound() { end = saved; }
        } bound{end_, end_};
        end_ = close == end_ ? end_ : close + 1;
        const std::size_t room = raw + bytes::blockSize;
        char local[256];
        const bool small = room <= sizeof local;
        if (!small) {
            out.reserve(room);
            platform::prefault(out.data(), room);
            out.resize(room);
        }
        char* const first = small ? local : out.data();
        std::memcpy(first, run, static_cast<std::size_t>(at_ - run));
        char* write = first + (at_ - run);
        for (;;) {
            // At a byte that ends a run.
            const Byte byte = *at_;
            if (byte == '"') {
                if (small) {
                    out.assign(first, static_cast<std::size_t>(write - first));
                } else {
                    out.resize(static_cast<std::size_t>(write - first));
                }
                ++at_;
                return true;
            }
            // Line feeds, quotation marks and two-byte letters are most of the stops in prose and
            // code: they are taken here, without a call.
            if (byte == '\\') {
                const char shown = end_ - at_ >= 2 ? shortEscapes[at_[1]] : '\0';
                if (shown != '\0') {
                    *write++ = shown;
                    at_ += 2;
                } else if (!escape(write)) {
                    return false;
                }
            } else if (byte >= 0xC2 && byte <= 0xDF && end_ - at_ >= 2 && (at_[1] & 0xC0) == 0x80) {
                write[0] = static_cast<char>(byte);
                write[1] = static_cast<char>(at_[1]);
                write += 2;
                at_ += 2;
            } else if (byte >= 0x80) {
                const std::size_t length = bytes::sequenceLength(at_, end_);
                if (length == 0) {
                    return false;
                }
                for (std::size_t index = 0; index < length; ++index) {
                    *write++ = static_cast<char>(at_[index]);
                }
                at_ += length;
            } else {
                return false;
            }
            // The next plain run, copied a block at a time.
            for (;;) {
                if (!bytes::blockScan || static_cast<std::size_t>(end_ - at_) < bytes::blockSize) {
                    while (at_ < end_ && isPlain(*at_)) {
                        *write++ = static_cast<char>(*at_++);
                    }
                    if (at_ == end_) {
                        return false;
                    }
                    break;
                }
                const bytes::Block block = bytes::loadBlock(at_);
                std::memcpy(write, &block, sizeof block);
                const std::size_t plain = bytes::firstMarked(stops(block));
                at_ += plain;
                write += plain;
                if (plain != bytes::blockSize) {
                    break;
                }
            }
        }
    }

    // After a reverse solidus: writes what the escape stands for.
    bool escape(char*& write) {
        ++at_;
        if (at_ == end_) {
            return false;
        }
        const Byte kind = *at_++;
        char shown = 0;
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                shown = static_cast<char>(kind);
                break;
            case 'b':
                shown = '\b';
                break;
            case 'f':
                shown = '\f';
                break;
            case 'n':
                shown = '\n';
                break;
            case 'r':
                shown = '\r';
                break;
            case 't':
                shown = '\t';
                break;
            case 'u':
                break;
            default:
                return false;
        }
        if (kind != 'u') {
            *write++ = shown;
            return true;
        }
        std::uint32_t unit = 0;
        if (!hex(unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
                return false;
            }
            at_ += 2;
            if (!hex(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        write += bytes::writeScalar(write, unit);
        return true;
    }

    bool hex(std::uint32_t& unit) {
        if (end_ - at_ < 4) {
            return false;
        }
        for (int index = 0; index < 4; ++index) {
            const Byte digit = *at_++;
            std::uint32_t value = 0;
            if (isDigit(digit)) {
                value = digit - '0';
            } else if (digit >= 'a' && digit <= 'f') {
                value = digit - 'a' + 10u;
            } else if (digit >= 'A' && digit <= 'F') {
                value = digit - 'A' + 10u;
            } else {
                return false;
            }
            unit = unit << 4 | value;
        }
        return true;
    }

    bool number(Value& out) {
        const Byte* start = at_;
        const bool negative = *at_ == '-';
        if (negative) {
            ++at_;
        }
        if (at_ == end_ || !isDigit(*at_)) {
            return false;
        }
        if (*at_ == '0') {
            ++at_;
        } else {
            digits();
        }
        bool integral = true;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) {
                return false;
            }
            digits();
            integral = false;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            if (at_ == end_ || !isDigit(*at_)) {
                return false;
            }
            digits();
            integral = false;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(at_);
        if (integral) {
            // An integer too large for 64 bits is read as a double, as nlohmann does.
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    out = value;
                    return true;
                }
            }
        }
        // libc++ has no floating-point from_chars. fast_float rounds as it does, and gives zero or
        // the nearest subnormal for underflow and infinity for overflow; its releases that report
        // those as out of range still set the value (were one to leave it, NaN refuses the text).
        // Underflow reads as that double; overflow refuses the text.
        double value = std::numeric_limits<double>::quiet_NaN();
        const auto [end, error] = fast_float::from_chars(first, last, value);
        if ((error != std::errc() && error != std::errc::result_out_of_range) || end != last ||
            !std::isfinite(value)) {
            return false;
        }
        out = value;
        return true;
    }

    void digits() {
        while (at_ < end_ && isDigit(*at_)) {
            ++at_;
        }
    }

    const Byte* at_;
    const Byte* end_;
};

}  // namespace

std::optional<Value> parse(std::string_view text) {
    try {
        Value value;
        if (!Reader(text).document(value)) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        // Only allocation failure can get here; callers treat it like unreadable input.
        return std::nullopt;
    }
}

std::optional<Value> parseObject(std::string_view text) {
    // The top level decides before anything is built.
    std::size_t first = 0;
    if (text.starts_with("\xEF\xBB\xBF")) {
        first = 3;
    }
    first = text.find_first_not_of(" \t\r\n", first);
    if (first == std::string_view::npos || text[first] != '{') {
        return std::nullopt;
    }
    return parse(text);
}

// MARK: Pull

namespace {

const Byte* bytesOf(std::string_view text) {
    return reinterpret_cast<const Byte*>(text.data());
}

std::string_view textOf(const Byte* at, const Byte* end) {
    return std::string_view(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
}

}  // namespace

Pull::Pull(std::string_view text) : at_(bytesOf(text)), end_(bytesOf(text) + text.size()) {
    if (end_ - at_ >= 3 && at_[0] == 0xEF && at_[1] == 0xBB && at_[2] == 0xBF) {
        at_ += 3;
    }
}

void Pull::skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
        ++at_;
    }
}

// At a byte that must be there, after white space.
void Pull::expect(unsigned char byte) {
    skipSpace();
    if (at_ == end_ || *at_ != byte) {
        throw Malformed{};
    }
    ++at_;
}

Pull::Kind Pull::next() {
    skipSpace();
    if (at_ == end_) {
        throw Malformed{};
    }
    switch (*at_) {
        case '{':
            return Kind::object;
        case '[':
            return Kind::array;
        case '"':
            return Kind::string;
        case 't':
        case 'f':
            return Kind::boolean;
        case 'n':
            return Kind::null;
        default:
            if (*at_ == '-' || isDigit(*at_)) {
                return Kind::number;
            }
            throw Malformed{};
    }
}

void Pull::enterObject() {
    expect('{');
    opened_ = true;
}

void Pull::enterArray() {
    expect('[');
    opened_ = true;
}

// Past the comma before the next item, or past the closer; false at the closer.
bool Pull::advance(unsigned char closer) {
    skipSpace();
    if (at_ == end_) {
        throw Malformed{};
    }
    if (*at_ == closer) {
        ++at_;
        opened_ = false;
        return false;
    }
    if (opened_) {
        opened_ = false;
        return true;
    }
    if (*at_ != ',') {
        throw Malformed{};
    }
    ++at_;
    return true;
}

bool Pull::member(std::string_view& key) {
    if (!advance('}')) {
        return false;
    }
    // A comma is followed by a key, never by the closer; `text` refuses anything else.
    key = text();
    expect(':');
    return true;
}

bool Pull::element() {
    return advance(']');
}

std::string_view Pull::text() {
    skipSpace();
    if (at_ == end_ || *at_ != '"') {
        throw Malformed{};
    }
    // Keys, UUIDs, dates and enumeration texts are plain ASCII: their content is used where it stands.
    const Byte* start = at_ + 1;
    const Byte* stop = plainRun(start, end_);
    if (stop < end_ && *stop == '"') {
        at_ = stop + 1;
        return textOf(start, stop);
    }
    scratch_.clear();
    Reader lexer(textOf(at_, end_));
    if (!lexer.string(scratch_)) {
        throw Malformed{};
    }
    at_ = lexer.at_;
    return scratch_;
}

void Pull::string(std::string& out) {
    skipSpace();
    if (at_ == end_ || *at_ != '"') {
        throw Malformed{};
    }
    out.clear();
    Reader lexer(textOf(at_, end_));
    if (!lexer.string(out)) {
        throw Malformed{};
    }
    at_ = lexer.at_;
}

bool Pull::boolean() {
    skipSpace();
    Reader lexer(textOf(at_, end_));
    const bool value = at_ < end_ && *at_ == 't';
    if (!lexer.word(value ? "true" : "false")) {
        throw Malformed{};
    }
    at_ = lexer.at_;
    return value;
}

void Pull::null() {
    skipSpace();
    Reader lexer(textOf(at_, end_));
    if (!lexer.word("null")) {
        throw Malformed{};
    }
    at_ = lexer.at_;
}

Pull::Number Pull::number() {
    skipSpace();
    Reader lexer(textOf(at_, end_));
    Value value;
    if (at_ == end_ || !lexer.number(value)) {
        throw Malformed{};
    }
    at_ = lexer.at_;
    Number out;
    switch (value.type()) {
        case Value::value_t::number_unsigned:
            out.kind = Number::Kind::unsignedInteger;
            out.unsignedValue = value.get<std::uint64_t>();
            break;
        case Value::value_t::number_integer:
            out.kind = Number::Kind::signedInteger;
            out.signedValue = value.get<std::int64_t>();
            break;
        default:
            out.kind = Number::Kind::floating;
            out.floatingValue = value.get<double>();
            break;
    }
    return out;
}

void Pull::skip() {
    // The closers of the containers still open, innermost last: nesting has no limit, so no recursion.
    std::string open;
    std::string_view key;
    for (;;) {
        switch (next()) {
            case Kind::object:
                enterObject();
                if (member(key)) {
                    open.push_back('}');
                    continue;
                }
                break;
            case Kind::array:
                enterArray();
                if (element()) {
                    open.push_back(']');
                    continue;
                }
                break;
            case Kind::string:
                text();
                break;
            case Kind::number:
                number();
                break;
            case Kind::boolean:
                boolean();
                break;
            case Kind::null:
                null();
                break;
        }
        // A value is complete: go on with its container, or close containers until one goes on.
        for (;;) {
            if (open.empty()) {
                return;
            }
            if (open.back() == '}' ? member(key) : element()) {
                break;
            }
            open.pop_back();
        }
    }
}

void Pull::end() {
    skipSpace();
    if (at_ != end_) {
        throw Malformed{};
    }
}

}  // namespace tirvel::json
