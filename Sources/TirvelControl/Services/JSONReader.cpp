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
// decodes into its own records and would only build a tree to take it apart and free it again, or
// that keeps what a tree would lose (the order of members, repeated keys, the text of numbers). It
// tells where and why a text is refused; the lexer records the fault only when it stops, so text
// that reads costs nothing for it.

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

// The first byte at or after `at` that is not white space. It works on its own copy of the position:
// a byte read through the reader's pointer could alias the pointer itself, which would make the
// compiler load it again for every blank of an indented file.
const Byte* pastSpace(const Byte* at, const Byte* end) {
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) {
        ++at;
    }
    return at;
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

class Reader {
    // Lexes each of its tokens with this reader's own code, so that both accept exactly the same texts.
    friend class tirvel::json::Pull;

public:
    explicit Reader(std::string_view text)
        : at_(reinterpret_cast<const Byte*>(text.data())), end_(at_ + text.size()) {}

    Fault fault() const { return fault_; }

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
    // The position is left at the byte found wrong.
    bool fail(Fault fault) {
        fault_ = fault;
        return false;
    }

    void skipSpace() { at_ = pastSpace(at_, end_); }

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
            return fail(Fault::badLiteral);
        }
        at_ += expected.size();
        return true;
    }

    // At the opening quotation mark.
    bool string(std::string& out) {
        ++at_;
        const Byte* run = at_;
        at_ = bytes::plainRun(at_, end_);
        if (at_ == end_) {
            return fail(Fault::endOfText);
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
        const Byte* const close = bytes::closingQuote(at_, end_);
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
        // Escapes in source code come every dozen or two bytes. Their places are found for 64 bytes
        // at once, and the bytes after each are copied 64 at a time to where they go: finding each
        // stop alone, sixteen bytes at a time, took a mispredicted branch for most of them. The
        // stops still to be taken are those of `stops` at or after the position: a stop consumes at
        // least as much text as it writes, so the copies stay inside the room.
        // The position is kept in a local, and the reader's own only where it calls or stops: a
        // byte written through `write` could alias the reader's members, which would make the
        // compiler load them again after every byte written.
        constexpr std::size_t chunk = 64;
        const Byte* at = at_;
        const Byte* const end = end_;
        const Byte* base = at;
        std::uint64_t stops =
            bytes::blockScan && static_cast<std::size_t>(end - at) >= chunk ? bytes::stringStops64(base) : 0;
        for (;;) {
            // At a byte that ends a run.
            const Byte byte = *at;
            if (byte == '"') {
                if (small) {
                    out.assign(first, static_cast<std::size_t>(write - first));
                } else {
                    out.resize(static_cast<std::size_t>(write - first));
                }
                at_ = at + 1;
                return true;
            }
            // Line feeds, quotation marks and two-byte letters are most of the stops in prose and
            // code: they are taken here, without a call.
            if (byte == '\\') {
                const char shown = end - at >= 2 ? shortEscapes[at[1]] : '\0';
                if (shown != '\0') {
                    *write++ = shown;
                    at += 2;
                } else {
                    at_ = at;
                    if (!escape(write)) {
                        return false;
                    }
                    at = at_;
                }
            } else if (byte >= 0xC2 && byte <= 0xDF && end - at >= 2 && (at[1] & 0xC0) == 0x80) {
                write[0] = static_cast<char>(byte);
                write[1] = static_cast<char>(at[1]);
                write += 2;
                at += 2;
            } else if (byte >= 0x80) {
                const std::size_t length = bytes::sequenceLength(at, end);
                if (length == 0) {
                    at_ = at;
                    return fail(Fault::malformedUTF8);
                }
                for (std::size_t index = 0; index < length; ++index) {
                    *write++ = static_cast<char>(at[index]);
                }
                at += length;
            } else {
                at_ = at;
                return fail(Fault::controlCharacter);
            }
            // The next plain run.
            if (bytes::blockScan && static_cast<std::size_t>(end - at) >= chunk) {
                bool found = false;
                for (;;) {
                    const auto offset = static_cast<std::size_t>(at - base);
                    stops = offset < chunk ? stops & (~std::uint64_t{0} << offset) : 0;
                    std::memcpy(write, at, chunk);
                    if (stops != 0) {
                        const Byte* const stop = base + __builtin_ctzll(stops);
                        write += stop - at;
                        at = stop;
                        found = true;
                        break;
                    }
                    // No stop left in these 64 bytes: on with the next 64, which the copy reached.
                    const Byte* const next = offset < chunk ? base + chunk : at;
                    write += next - at;
                    at = next;
                    if (static_cast<std::size_t>(end - at) < chunk) {
                        break;
                    }
                    base = at;
                    stops = bytes::stringStops64(base);
                }
                if (found) {
                    continue;
                }
            }
            // Near the end, a block at a time.
            for (;;) {
                if (!bytes::blockScan || static_cast<std::size_t>(end - at) < bytes::blockSize) {
                    while (at < end && bytes::isPlainInString(*at)) {
                        *write++ = static_cast<char>(*at++);
                    }
                    if (at == end) {
                        at_ = at;
                        return fail(Fault::endOfText);
                    }
                    break;
                }
                const bytes::Block block = bytes::loadBlock(at);
                std::memcpy(write, &block, sizeof block);
                const std::size_t plain = bytes::firstMarked(bytes::stringStops(block));
                at += plain;
                write += plain;
                if (plain != bytes::blockSize) {
                    break;
                }
            }
        }
    }

    // After a reverse solidus: writes what the escape stands for. A fault stops after the letter
    // that escapes nothing, at the first of four digits that are not all hexadecimal, and right after
    // the digits of a surrogate that is not half of a pair.
    bool escape(char*& write) {
        ++at_;
        if (at_ == end_) {
            return fail(Fault::endOfText);
        }
        const Byte kind = *at_++;
        if (shortEscapes[kind] != '\0') {
            *write++ = shortEscapes[kind];
            return true;
        }
        if (kind != 'u') {
            return fail(Fault::unknownEscape);
        }
        std::uint32_t unit = 0;
        if (!hex(unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail(Fault::loneSurrogate);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (at_ == end_ || at_[0] != '\\') {
                return fail(Fault::loneSurrogate);
            }
            ++at_;
            if (at_ == end_ || at_[0] != 'u') {
                return fail(Fault::loneSurrogate);
            }
            ++at_;
            if (!hex(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return fail(Fault::loneSurrogate);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        write += bytes::writeScalar(write, unit);
        return true;
    }

    bool hex(std::uint32_t& unit) {
        if (end_ - at_ < 4) {
            return fail(Fault::badUnicodeEscape);
        }
        for (int index = 0; index < 4; ++index) {
            const int digit = bytes::hexValue(static_cast<char>(at_[index]));
            if (digit < 0) {
                return fail(Fault::badUnicodeEscape);
            }
            unit = unit << 4 | static_cast<std::uint32_t>(digit);
        }
        at_ += 4;
        return true;
    }

    // The syntax of a number, from its first byte; stops at the byte where a digit is missing.
    bool numberToken(bool& integral) {
        if (*at_ == '-') {
            ++at_;
        }
        if (at_ == end_ || !isDigit(*at_)) {
            return fail(Fault::expectedDigit);
        }
        if (*at_ == '0') {
            ++at_;
        } else {
            digits();
        }
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) {
                return fail(Fault::expectedDigit);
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
                return fail(Fault::expectedDigit);
            }
            digits();
            integral = false;
        }
        return true;
    }

    bool number(Value& out) {
        const Byte* start = at_;
        const bool negative = *at_ == '-';
        bool integral = true;
        if (!numberToken(integral)) {
            return false;
        }
        // Past its syntax, a number is refused only for its size.
        fault_ = Fault::outOfRange;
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
    Fault fault_ = Fault::endOfText;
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

Pull::Pull(std::string_view text, ByteOrderMark mark)
    : begin_(bytesOf(text)), at_(bytesOf(text)), end_(bytesOf(text) + text.size()) {
    if (mark == ByteOrderMark::skipped && end_ - at_ >= 3 && at_[0] == 0xEF && at_[1] == 0xBB &&
        at_[2] == 0xBF) {
        at_ += 3;
    }
}

void Pull::fail(const Byte* at, Fault fault) const {
    throw Malformed{static_cast<std::size_t>(at - begin_), fault};
}

// Compact text has no white space at all, so one comparison settles most calls: every blank is a
// control character or the space.
void Pull::skipSpace() {
    if (at_ < end_ && *at_ <= ' ') {
        at_ = pastSpace(at_, end_);
    }
}

// At a byte that must be there, after white space.
void Pull::expect(unsigned char byte, Fault fault) {
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
    }
    if (*at_ != byte) {
        fail(at_, fault);
    }
    ++at_;
}

static_assert(static_cast<unsigned char>(Pull::Kind::object) == 0 &&
              static_cast<unsigned char>(Pull::Kind::array) == 1 &&
              static_cast<unsigned char>(Pull::Kind::string) == 2 &&
              static_cast<unsigned char>(Pull::Kind::number) == 3 &&
              static_cast<unsigned char>(Pull::Kind::boolean) == 4 &&
              static_cast<unsigned char>(Pull::Kind::null) == 5);

Pull::Kind Pull::kindAfterSpace() {
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
    }
    const unsigned char kind = pull::kindOf[*at_];
    if (kind == pull::noValue) {
        fail(at_, Fault::expectedValue);
    }
    return static_cast<Kind>(kind);
}

void Pull::enterObject() {
    expect('{', Fault::expectedValue);
    opened_ = true;
}

void Pull::enterArray() {
    expect('[', Fault::expectedValue);
    opened_ = true;
}

// Past the comma before the next item, or past the closer; false at the closer.
bool Pull::advance(unsigned char closer) {
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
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
        fail(at_, Fault::expectedSeparator);
    }
    ++at_;
    return true;
}

bool Pull::member(std::string_view& key) {
    if (!advance('}')) {
        return false;
    }
    // A comma is followed by a key, never by the closer. The key is read here rather than through
    // `text`, which would check again for the white space and the quotation mark just passed.
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
    }
    if (*at_ != '"') {
        fail(at_, Fault::expectedKey);
    }
    const Byte* stop = bytes::plainRun(at_ + 1, end_);
    if (stop < end_ && *stop == '"') {
        key = textOf(at_ + 1, stop);
        at_ = stop + 1;
    } else {
        unescaped(scratch_);
        key = scratch_;
    }
    if (at_ < end_ && *at_ == ':') {
        ++at_;
    } else {
        expect(':', Fault::expectedColon);
    }
    return true;
}

bool Pull::element() {
    return advance(']');
}

// At the opening quotation mark of a string: the end of its content when it is plain ASCII without
// escapes, as keys, UUIDs, dates and enumeration texts are; else null, with nothing consumed.
const unsigned char* Pull::plainString() {
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
    }
    if (*at_ != '"') {
        fail(at_, Fault::expectedValue);
    }
    const Byte* stop = bytes::plainRun(at_ + 1, end_);
    return stop < end_ && *stop == '"' ? stop : nullptr;
}

std::string_view Pull::text() {
    if (const Byte* stop = plainString()) {
        const Byte* start = at_ + 1;
        at_ = stop + 1;
        return textOf(start, stop);
    }
    unescaped(scratch_);
    return scratch_;
}

void Pull::string(std::string& out) {
    if (const Byte* stop = plainString()) {
        out.assign(reinterpret_cast<const char*>(at_ + 1), static_cast<std::size_t>(stop - at_ - 1));
        at_ = stop + 1;
        return;
    }
    unescaped(out);
}

void Pull::unescaped(std::string& out) {
    out.clear();
    Reader lexer(textOf(at_, end_));
    if (!lexer.string(out)) {
        fail(lexer.at_, lexer.fault());
    }
    at_ = lexer.at_;
}

bool Pull::boolean() {
    skipSpace();
    Reader lexer(textOf(at_, end_));
    const bool value = at_ < end_ && *at_ == 't';
    if (!lexer.word(value ? "true" : "false")) {
        fail(at_, Fault::badLiteral);
    }
    at_ = lexer.at_;
    return value;
}

void Pull::null() {
    skipSpace();
    Reader lexer(textOf(at_, end_));
    if (!lexer.word("null")) {
        fail(at_, Fault::badLiteral);
    }
    at_ = lexer.at_;
}

// A number's text, checked; `integral` stays true when it has neither fraction nor exponent.
std::string_view Pull::numberToken(bool& integral) {
    skipSpace();
    if (at_ == end_) {
        fail(at_, Fault::endOfText);
    }
    Reader lexer(textOf(at_, end_));
    if (!lexer.numberToken(integral)) {
        fail(lexer.at_, lexer.fault());
    }
    const Byte* start = at_;
    at_ = lexer.at_;
    return textOf(start, at_);
}

Pull::Number Pull::number() {
    bool integral = true;
    const std::string_view text = numberToken(integral);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The values the tree reader makes of the same text, without making one. from_chars leaves the
    // value alone when it fails (an integer beyond 64 bits, which is read as a double).
    Number out;
    if (integral) {
        if (*first == '-') {
            if (std::from_chars(first, last, out.signedValue).ec == std::errc()) {
                out.kind = Number::Kind::signedInteger;
                return out;
            }
        } else if (std::from_chars(first, last, out.unsignedValue).ec == std::errc()) {
            out.kind = Number::Kind::unsignedInteger;
            return out;
        }
    }
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto [end, error] = fast_float::from_chars(first, last, value);
    if ((error != std::errc() && error != std::errc::result_out_of_range) || end != last ||
        !std::isfinite(value)) {
        fail(at_, Fault::outOfRange);
    }
    out.kind = Number::Kind::floating;
    out.floatingValue = value;
    return out;
}

std::string_view Pull::numberText() {
    bool integral = true;
    return numberToken(integral);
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
        fail(at_, Fault::trailingContent);
    }
}

}  // namespace tirvel::json
