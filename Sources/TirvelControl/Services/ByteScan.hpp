#pragma once

// Byte-level work shared by the JSON readers and writers: scans sixteen bytes at a time where the
// machine is little-endian, the well-formedness of one UTF-8 sequence, and the UTF-8 of a scalar.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

}  // namespace tirvel::bytes
