#pragma once

// Byte-level scanning shared by the JSON reader and writers: eight bytes at a time where the machine
// is little-endian, and the well-formedness of one UTF-8 sequence.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tirvel::bytes {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool wordScan = true;
#else
inline constexpr bool wordScan = false;
#endif

constexpr std::uint64_t everyByte(unsigned char byte) {
    return 0x0101010101010101ULL * byte;
}

inline std::uint64_t load(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The high bit of each byte of `word` that is zero. Only the lowest marked byte is certain (a borrow
// can mark a byte above it), which is all that the scans below use.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
    return (word - everyByte(0x01)) & ~word & everyByte(0x80);
}
constexpr std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) {
    return zeroBytes(word ^ everyByte(byte));
}
// Bytes below 0x20, the control characters.
constexpr std::uint64_t controlBytes(std::uint64_t word) {
    return (word - everyByte(0x20)) & ~word & everyByte(0x80);
}
constexpr std::uint64_t highBytes(std::uint64_t word) {
    return word & everyByte(0x80);
}
// The index of the lowest marked byte of a non-zero mark.
inline std::size_t firstMarked(std::uint64_t marks) {
    return static_cast<std::size_t>(__builtin_ctzll(marks)) >> 3;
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

}  // namespace tirvel::bytes
