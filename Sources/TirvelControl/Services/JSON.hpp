#pragma once

// The general JSON reader and the one compact writer of the library.
//
// Reading uses nlohmann::json. Agents' input is read leniently: a value counts only when it has the
// expected JSON type; anything else is absent. The compact writer writes members of every object
// sorted by key (nlohmann::json keeps objects sorted by UTF-8 bytes, which is code point order),
// no white space, strings with only the quotation mark, the reverse solidus and control characters
// escaped, and the solidus escaped only where a caller asks for it.

#include "TirvelControl/Services/JSONFault.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::json {

using Value = nlohmann::json;

// The whole text as one JSON value, or absent when it is not valid JSON (invalid UTF-8 included).
std::optional<Value> parse(std::string_view text);
// The whole text as a JSON object, or absent when it is not valid JSON or its top level is not an object.
std::optional<Value> parseObject(std::string_view text);

// Lenient typed reading of one member of an object; absent when `object` is not an object, the key is
// missing, or the value has another JSON type.
const std::string* string(const Value& object, std::string_view key);
// The same string in an object that the caller may change.
std::string* string(Value& object, std::string_view key);
const Value* object(const Value& object, std::string_view key);
const Value* array(const Value& object, std::string_view key);
std::optional<bool> boolean(const Value& object, std::string_view key);
// An array whose elements are all strings.
std::optional<std::vector<std::string>> strings(const Value& object, std::string_view key);
// The raw value under a key, whatever its type; absent when missing or `object` is not an object.
const Value* member(const Value& object, std::string_view key);

namespace pull {
// What kind of value each byte starts, as the number of a `Pull::Kind`; `noValue` where none starts,
// white space included.
inline constexpr unsigned char noValue = 0xFF;
inline constexpr auto kindOf = [] {
    std::array<unsigned char, 256> table{};
    table.fill(noValue);
    table['{'] = 0;
    table['['] = 1;
    table['"'] = 2;
    table['-'] = 3;
    for (unsigned char digit = '0'; digit <= '9'; ++digit) {
        table[digit] = 3;
    }
    table['t'] = 4;
    table['f'] = 4;
    table['n'] = 5;
    return table;
}();
}  // namespace pull

// The same reading one token at a time, for a caller that decodes a document straight into its own
// records without building a tree first. It accepts and refuses exactly what `parse` does (a leading
// byte order mark, white space, every string and number checked the same way); every fault of the
// text throws `Malformed`, wherever it is found, with the place and the kind of the fault. Callers
// ask for what they expect next: `next` tells the kind of the value that follows, and a value of
// another kind is passed over with `skip`.
class Pull {
public:
    struct Malformed {
        // Bytes from the start of the text, byte order mark included, to the byte found wrong (the
        // end of the text when more was needed).
        std::size_t offset = 0;
        Fault fault = Fault::endOfText;
    };
    // A reader of settings files takes a byte order mark for a fault like any other byte.
    enum class ByteOrderMark { skipped, refused };
    enum class Kind { object, array, string, number, boolean, null };
    // An integer that fits 64 bits is one of the integers (non-negative ones unsigned, negative ones
    // signed); any other number, fractions and exponents included, is floating.
    struct Number {
        enum class Kind { unsignedInteger, signedInteger, floating };
        Kind kind = Kind::floating;
        std::uint64_t unsignedValue = 0;
        std::int64_t signedValue = 0;
        double floatingValue = 0;
    };

    explicit Pull(std::string_view text, ByteOrderMark mark = ByteOrderMark::skipped);

    // The kind of the next value, from its first byte; nothing but white space is consumed. A byte
    // that starts no value throws.
    Kind next() {
        // Decoders ask before every value, often twice; in compact text the answer is the byte at hand.
        if (at_ != end_) {
            const unsigned char kind = pull::kindOf[*at_];
            if (kind != pull::noValue) {
                return static_cast<Kind>(kind);
            }
        }
        return kindAfterSpace();
    }
    // An object's opening brace; then `member` until it is false: right after the brace and after
    // each member's value, true with the next key (its colon read; the view lasts until the next
    // call), false past the closing brace.
    void enterObject();
    bool member(std::string_view& key);
    // An array's opening bracket; then `element` until it is false, reading one value after each true.
    void enterArray();
    bool element();
    // A string's content; a view into the text, or into the reader until its next call.
    std::string_view text();
    void string(std::string& out);
    bool boolean();
    void null();
    Number number();
    // A number's exact text, checked as `number` checks it but never converted, so that no number is
    // refused for its size; a view into the text.
    std::string_view numberText();
    // The next value, whatever it is, checked as strictly as any other.
    void skip();
    // Only white space remains.
    void end();
    // The bytes of text not read yet: what a caller can bound the length of a list by.
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }
    // Bytes read so far, counted as `Malformed::offset` is; after `next`, where that value starts.
    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    Kind kindAfterSpace();
    void skipSpace();
    const unsigned char* plainString();
    std::string_view numberToken(bool& integral);
    void unescaped(std::string& out);
    void expect(unsigned char byte, Fault fault);
    bool advance(unsigned char closer);
    [[noreturn]] void fail(const unsigned char* at, Fault fault) const;

    const unsigned char* begin_;
    const unsigned char* at_;
    const unsigned char* end_;
    // Right after an opening brace or bracket, where no comma comes before the first item.
    bool opened_ = false;
    // Texts that hold escapes or multi-byte characters are unescaped here.
    std::string scratch_;
};

struct WriteOptions {
    bool escapeSlash = false;
    // Each byte that is not part of well-formed UTF-8 is written as U+FFFD instead of failing, so
    // that text of any origin can be written and reads back.
    bool replaceMalformed = false;
};

// Compact JSON text of a value; absent when it cannot be written (a string or key that is not valid
// UTF-8, a number that is not finite, a binary or discarded value). Nesting depth is not limited.
// Integers are written without a fraction; other numbers in the shortest form that reads back to the
// same double.
std::optional<std::string> compact(const Value& value, WriteOptions options = {});
// The same text handed to `consume` in pieces of about 64 KiB as it is written, for a caller that
// only hashes or forwards it; false when it cannot be written, after the pieces before the fault.
bool compact(const Value& value, WriteOptions options, const std::function<void(std::string_view)>& consume);
// Appends the quoted form of a UTF-8 string; false (and `out` unspecified) when it is not valid UTF-8
// and malformed bytes are not to be replaced.
bool appendQuoted(std::string& out, std::string_view text, WriteOptions options = {});

// FNV-1a of 64 bits, continued byte by byte.
class FNV1a {
public:
    void add(std::string_view bytes) {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t left = bytes.size();
        std::uint64_t state = state_;
        // Each byte waits for the one before, so unrolling only saves the loop's own instructions.
        for (; left >= 8; left -= 8, at += 8) {
            for (std::size_t index = 0; index < 8; ++index) {
                state = (state ^ at[index]) * prime;
            }
        }
        for (std::size_t index = 0; index < left; ++index) {
            state = (state ^ at[index]) * prime;
        }
        state_ = state;
    }
    void add(char byte) { state_ = (state_ ^ static_cast<unsigned char>(byte)) * prime; }
    std::uint64_t value() const { return state_; }

private:
    static constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// Continues `hash` over exactly the bytes `compact` would write, without writing them: a tool input
// of megabytes is hashed at the speed of the hash. False when the value cannot be written, after
// the bytes before the fault.
bool hashCompact(const Value& value, WriteOptions options, FNV1a& hash);
// The same for the quoted form of a string, as `appendQuoted` writes it.
bool hashQuoted(std::string_view text, WriteOptions options, FNV1a& hash);

}  // namespace tirvel::json
