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

#include "TirvelControl/Services/JSON.hpp"

#include "TirvelControl/Services/ByteScan.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tirvel::json {
namespace {

using Byte = unsigned char;

bool isDigit(Byte byte) {
    return byte >= '0' && byte <= '9';
}

// The first byte at or after `at` that a string cannot copy as it is: the quotation mark, the reverse
// solidus, a control character or the start of a multi-byte sequence.
const Byte* plainRun(const Byte* at, const Byte* end) {
    at = bytes::skipBlocks(at, end, [](bytes::Block block) {
        return bytes::controlOrMultiByte(block) | (block == bytes::splat('"')) |
               (block == bytes::splat('\\'));
    });
    // Short of the end, the blocks stopped at a byte that ends the run.
    if (bytes::blockScan && static_cast<std::size_t>(end - at) >= bytes::blockSize) {
        return at;
    }
    while (at < end && *at >= 0x20 && *at < 0x80 && *at != '"' && *at != '\\') {
        ++at;
    }
    return at;
}

// The closing quotation mark of a string whose content starts at `at`, or `end`; escapes are skipped,
// nothing is checked.
const Byte* closingQuote(const Byte* at, const Byte* end) {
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
        // Writers that sort their keys (the application does) append at the end of the tree, which
        // needs no search from the root.
        if (members.empty() || members.rbegin()->first < key) {
            return &members.emplace_hint(members.end(), std::move(key), nullptr)->second;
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
        // A string that holds an escape or a multi-byte character is copied in pieces; reserving its
        // raw length first copies a long one only once.
        bool reserved = false;
        for (;;) {
            at_ = plainRun(at_, end_);
            if (at_ == end_) {
                return false;
            }
            const Byte byte = *at_;
            if (byte == '"') {
                out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
                ++at_;
                return true;
            }
            if (!reserved) {
                reserved = true;
                const auto length = static_cast<std::size_t>(closingQuote(at_, end_) - run);
                out.reserve(length);
                platform::prefault(out.data(), length);
            }
            if (byte >= 0x80) {
                const std::size_t length = bytes::sequenceLength(at_, end_);
                if (length == 0) {
                    return false;
                }
                at_ += length;
                continue;
            }
            if (byte != '\\') {
                return false;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
            ++at_;
            if (at_ < end_ && (*at_ == '"' || *at_ == '\\' || *at_ == '/')) {
                // The escaped character is itself the first byte of the next run.
                run = at_++;
                continue;
            }
            if (!escape(out)) {
                return false;
            }
            run = at_;
        }
    }

    // After a reverse solidus.
    bool escape(std::string& out) {
        if (at_ == end_) {
            return false;
        }
        const Byte kind = *at_++;
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                out.push_back(static_cast<char>(kind));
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
                break;
            default:
                return false;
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
        bytes::appendScalar(out, unit);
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
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            // Underflow reads as the nearest double, zero or subnormal; overflow refuses the text.
            const std::string token(first, last);
            value = std::strtod(token.c_str(), nullptr);
        } else if (error != std::errc() || end != last) {
            return false;
        }
        if (!std::isfinite(value)) {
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

}  // namespace tirvel::json
