#pragma once

// Byte-level work shared by the JSON readers and writers: scans sixteen bytes at a time where the
// machine is little-endian, the well-formedness of one UTF-8 sequence, the UTF-8 of a scalar, and the
// scans of string text (the plain run a string copies as it stands, and where a string closes), and
// the quoted form of a string.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tirvel::bytes {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool blockScan = true;
#else
inline constexpr bool blockScan = false;
#endif

// Sixteen bytes, compared all at once (SSE2 on x86-64, NEON on ARM). A comparison gives a mask of the
// same shape: 0xFF in each byte where it holds, 0 elsewhere.
using Block = unsigned char __attribute__((vector_size(16)));
using SignedBlock = signed char __attribute__((vector_size(16)));
using BlockMask = decltype(std::declval<Block>() == std::declval<Block>());
inline constexpr std::size_t blockSize = sizeof(Block);

constexpr Block splat(unsigned char byte) {
    return Block{byte, byte, byte, byte, byte, byte, byte, byte,
                 byte, byte, byte, byte, byte, byte, byte, byte};
}

inline Block loadBlock(const unsigned char* at) {
    Block block;
    std::memcpy(&block, at, sizeof block);
    return block;
}

// The bytes below 0x20 and from 0x80 on, the two kinds a JSON string cannot copy as they are: taken
// as signed, both are below 0x20, so one comparison finds them.
inline BlockMask controlOrMultiByte(Block block) {
    SignedBlock signedBlock;
    std::memcpy(&signedBlock, &block, sizeof block);
    constexpr signed char limit = 0x20;
    return signedBlock < SignedBlock{limit, limit, limit, limit, limit, limit, limit, limit,
                                     limit, limit, limit, limit, limit, limit, limit, limit};
}

// The index of the first marked byte of a mask, or blockSize when none is marked.
inline std::size_t firstMarked(BlockMask marks) {
#if defined(__SSE2__)
    __m128i bits;
    std::memcpy(&bits, &marks, sizeof bits);
    const auto marked = static_cast<unsigned>(_mm_movemask_epi8(bits));
    return marked == 0 ? blockSize : static_cast<std::size_t>(__builtin_ctz(marked));
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if (halves[0] != 0) {
        return static_cast<std::size_t>(__builtin_ctzll(halves[0])) >> 3;
    }
    if (halves[1] != 0) {
        return 8 + (static_cast<std::size_t>(__builtin_ctzll(halves[1])) >> 3);
    }
    return blockSize;
#endif
}

// One bit for each byte of a mask, the first byte in the lowest bit.
inline std::uint32_t markBits(BlockMask marks) {
#if defined(__SSE2__)
    __m128i bits;
    std::memcpy(&bits, &marks, sizeof bits);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bits));
#else
    // Each byte is 0 or 0xFF: keeping bit i of byte i and multiplying gathers the eight bits of a
    // half in its top byte, without carries.
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    constexpr std::uint64_t diagonal = 0x8040201008040201ULL;
    constexpr std::uint64_t gather = 0x0101010101010101ULL;
    return static_cast<std::uint32_t>(((halves[0] & diagonal) * gather) >> 56) |
           static_cast<std::uint32_t>(((halves[1] & diagonal) * gather) >> 56) << 8;
#endif
}

// The first byte in [at, end) for which `stops` marks its block, or where the whole blocks end; the
// caller goes on byte by byte from there.
template <class Stops>
const unsigned char* skipBlocks(const unsigned char* at, const unsigned char* end, Stops stops) {
    while (blockScan && static_cast<std::size_t>(end - at) >= blockSize) {
        const std::size_t first = firstMarked(stops(loadBlock(at)));
        if (first != blockSize) {
            return at + first;
        }
        at += blockSize;
    }
    return at;
}

// Length of the well-formed UTF-8 sequence at `at` (lead byte 0x80 or above), or 0: no overlong
// forms, surrogates or scalars above U+10FFFF.
inline std::size_t sequenceLength(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = at[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < length || at[1] < low || at[1] > high) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (at[index] < 0x80 || at[index] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Writes the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF) at `out`, which
// has room for four bytes; the number of bytes written.
inline std::size_t writeScalar(char* out, char32_t scalar) {
    if (scalar < 0x80) {
        out[0] = static_cast<char>(scalar);
        return 1;
    }
    if (scalar < 0x800) {
        out[0] = static_cast<char>(0xC0 | (scalar >> 6));
        out[1] = static_cast<char>(0x80 | (scalar & 0x3F));
        return 2;
    }
    if (scalar < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (scalar >> 12));
        out[1] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (scalar & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (scalar >> 18));
    out[1] = static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (scalar & 0x3F));
    return 4;
}

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
inline void appendScalar(std::string& out, char32_t scalar) {
    char sequence[4];
    out.append(sequence, writeScalar(sequence, scalar));
}

// The value of one hexadecimal digit, either case, or -1 for any other byte.
constexpr int hexValue(char byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

// MARK: JSON string text

// The bytes a string cannot copy as they are: the quotation mark, the reverse solidus, control
// characters and the start of a multi-byte sequence; the solidus too where the writer escapes it.
template <bool escapeSlash = false>
BlockMask stringStops(Block block) {
    auto marks = controlOrMultiByte(block) | (block == splat('"')) | (block == splat('\\'));
    if constexpr (escapeSlash) {
        marks |= block == splat('/');
    }
    return marks;
}

template <bool escapeSlash = false>
bool isPlainInString(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' && !(escapeSlash && byte == '/');
}

// The stops of the 64 bytes at `at`, one bit each, the first byte in the lowest bit.
inline std::uint64_t stringStops64(const unsigned char* at) {
    std::uint64_t marks = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        marks |= std::uint64_t{markBits(stringStops(loadBlock(at + part * blockSize)))} << (part * blockSize);
    }
    return marks;
}

// The first byte at or after `at` that a string cannot copy as it is.
template <bool escapeSlash = false>
const unsigned char* plainRun(const unsigned char* at, const unsigned char* end) {
    at = skipBlocks(at, end, [](Block block) { return stringStops<escapeSlash>(block); });
    // Short of the end, the blocks stopped at a byte that ends the run.
    if (blockScan && static_cast<std::size_t>(end - at) >= blockSize) {
        return at;
    }
    while (at < end && isPlainInString<escapeSlash>(*at)) {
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
inline std::uint64_t escapedBytes(std::uint64_t solidi, std::uint64_t& carry) {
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
inline std::uint64_t marks64(const unsigned char* at, char byte) {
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
inline const unsigned char* closingQuote(const unsigned char* at, const unsigned char* end) {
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
        at = skipBlocks(at, end, [](Block block) { return (block == splat('"')) | (block == splat('\\')); });
        while (at < end && *at != '"' && *at != '\\') {
            ++at;
        }
        if (at == end || *at == '"') {
            return at;
        }
        at += end - at >= 2 ? 2 : 1;
    }
}

// Appends the quoted form of a string to `out`, a sink with `push(char)`, `append(std::string_view)`
// and `settle()` (called between pieces, where a sink may hand on what it holds): the quotation
// mark, the reverse solidus and control characters escaped, the solidus only on request, everything
// else as it stands. A byte that is not part of well-formed UTF-8 fails the string, after the text
// before it, or becomes U+FFFD where the caller asks for that. The writers of both JSON values use
// it, so that they write a string the same way.
template <bool escapeSlash, class Out>
bool quote(Out& out, std::string_view text, bool replaceMalformed) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    const auto* run = at;
    const auto between = [](const unsigned char* first, const unsigned char* last) {
        return std::string_view(reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first));
    };
    out.push('"');
    for (;;) {
        // Well-formed multi-byte sequences stay in the run; only escapes end it.
        at = plainRun<escapeSlash>(at, end);
        if (at == end) {
            break;
        }
        const unsigned char byte = *at;
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(at, end);
            if (length != 0) {
                at += length;
                continue;
            }
            if (!replaceMalformed) {
                return false;
            }
            out.append(between(run, at));
            out.append("\xEF\xBF\xBD");
            run = ++at;
            continue;
        }
        out.append(between(run, at));
        char shown = static_cast<char>(byte);
        switch (byte) {
            case '"':
            case '\\':
            case '/':
                break;
            case '\b':
                shown = 'b';
                break;
            case '\f':
                shown = 'f';
                break;
            case '\n':
                shown = 'n';
                break;
            case '\r':
                shown = 'r';
                break;
            case '\t':
                shown = 't';
                break;
            default:
                shown = 0;
                break;
        }
        if (shown != 0) {
            out.push('\\');
            out.push(shown);
        } else {
            const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
            out.append(std::string_view(escape, sizeof escape));
        }
        run = ++at;
        out.settle();
    }
    out.append(between(run, end));
    out.push('"');
    return true;
}

}  // namespace tirvel::bytes
