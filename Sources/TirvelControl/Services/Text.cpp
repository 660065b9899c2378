#include "TirvelControl/Services/Text.hpp"

#include "TirvelControl/Services/ByteScan.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace tirvel::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

unsigned char byteAt(std::string_view text, std::size_t offset) {
    return static_cast<unsigned char>(text[offset]);
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Extended grapheme cluster rules never join two ASCII scalars except CR LF, so most texts are
// segmented without a single table look-up.
bool asciiBreak(unsigned char first, unsigned char second) {
    return !(first == '\r' && second == '\n');
}

// The byte offset where the user-perceived character that starts at `offset` ends, read by scalars.
// Out of line, so that `characterEnd`, which most characters leave at once, stays short.
[[gnu::noinline]] std::size_t characterEndByScalars(std::string_view text, std::size_t offset) {
    const std::size_t size = text.size();
    std::size_t position = offset;
    char32_t previous = decode(text, position);
    // The state carries what the pairwise rules cannot see (regional-indicator parity, emoji
    // sequences joined by ZWJ); a cluster start always begins from a fresh state.
    utf8proc_int32_t state = 0;
    while (position < size) {
        const std::size_t here = position;
        const char32_t current = decode(text, position);
        const bool breaks =
            previous < 0x80 && current < 0x80
                ? asciiBreak(static_cast<unsigned char>(previous), static_cast<unsigned char>(current))
                : utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(current), &state);
        if (breaks) {
            return here;
        }
        previous = current;
    }
    return size;
}

// The byte offset where the user-perceived character that starts at `offset` ends.
std::size_t characterEnd(std::string_view text, std::size_t offset) {
    const unsigned char first = byteAt(text, offset);
    if (first < 0x80) {
        const std::size_t next = offset + 1;
        if (next == text.size()) {
            return next;
        }
        const unsigned char second = byteAt(text, next);
        if (second < 0x80) {
            return asciiBreak(first, second) ? next : next + 1;
        }
    }
    return characterEndByScalars(text, offset);
}

// Offset of the scalar that ends at `end`, and that scalar; a stray or malformed tail byte comes back
// as one byte decoding to U+FFFD, as the forward decoder would read it.
std::size_t scalarStartBefore(std::string_view text, std::size_t begin, std::size_t end, char32_t& scalar) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && isContinuation(byteAt(text, start))) {
        --start;
    }
    std::size_t position = start;
    scalar = decode(text, position);
    if (position != end) {
        scalar = replacementCharacter;
        return end - 1;
    }
    return start;
}

// Out of line, so that `trimmed`, which most texts leave at once, stays short.
template <class Predicate>
[[gnu::noinline]] std::string_view trimmedByCharacters(std::string_view text, Predicate trims) {
    // A character goes only when every scalar of it is trimmable, so that a blank carrying a
    // combining mark stays with its mark.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = characterEnd(text, begin);
        bool all = true;
        for (std::size_t position = begin; position < end && all;) {
            all = trims(decode(text, position));
        }
        if (!all) {
            break;
        }
        begin = end;
    }
    std::size_t end = text.size();
    while (end > begin) {
        char32_t scalar = 0;
        const std::size_t start = scalarStartBefore(text, begin, end, scalar);
        if (!trims(scalar)) {
            break;
        }
        if (start == begin) {
            end = start;
            break;
        }
        char32_t before = 0;
        const std::size_t previousStart = scalarStartBefore(text, begin, start, before);
        // A trimmable scalar is never a regional indicator or pictograph, so the pairwise rule
        // decides exactly whether it starts its own character. It joins only after CR (as LF) or
        // after a prepended mark; CR LF goes as a whole when CR is trimmable too.
        if (utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(before),
                                    static_cast<utf8proc_int32_t>(scalar))) {
            end = start;
        } else if (before == '\r' && trims(before)) {
            end = previousStart;
        } else {
            break;
        }
    }
    return text.substr(begin, end - begin);
}

// An ASCII character beside ASCII is a character of its own (CR LF aside, which is left to reading
// by characters), so such characters are trimmed without a look-up. Out of line, so that `trimmed`
// stays short.
template <class Predicate>
[[gnu::noinline]] std::string_view trimmedAtEnds(std::string_view text, Predicate trims) {
    const auto stays = [&](std::size_t at) {
        const unsigned char byte = byteAt(text, at);
        return byte < 0x80 && !trims(byte);
    };
    const auto ascii = [&](std::size_t at) { return byteAt(text, at) < 0x80; };
    const auto peels = [&](std::size_t at) {
        const unsigned char byte = byteAt(text, at);
        return byte < 0x80 && byte != '\r' && byte != '\n' && trims(byte);
    };
    std::size_t begin = 0;
    while (begin < text.size() && peels(begin) && (begin + 1 == text.size() || ascii(begin + 1))) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin + 1 && peels(end - 1) && ascii(end - 2)) {
        --end;
    }
    if (end > begin && stays(begin) && stays(end - 1)) {
        return text.substr(begin, end - begin);
    }
    const std::string_view rest = trimmedByCharacters(text.substr(begin, end - begin), trims);
    return text.substr(begin + static_cast<std::size_t>(rest.data() - (text.data() + begin)), rest.size());
}

// A text whose first and last characters are ASCII that stays, as most lines of a message are, is
// kept whole at once.
template <class Predicate>
std::string_view trimmed(std::string_view text, Predicate trims) {
    const auto stays = [&](std::size_t at) {
        const unsigned char byte = byteAt(text, at);
        return byte < 0x80 && !trims(byte);
    };
    if (text.empty() || (stays(0) && stays(text.size() - 1))) {
        return text;
    }
    return trimmedAtEnds(text, trims);
}

struct UpperCase {
    char32_t scalar;
    std::array<char32_t, 3> mapping;  // unused entries are zero
};

// The unconditional entries of Unicode's SpecialCasing data whose upper case differs from the simple
// mapping that utf8proc gives, except U+1F80 to U+1FAF, which follow a rule (see fullUpperCase).
constexpr UpperCase specialUpperCases[] = {
    {0x00DF, {0x0053, 0x0053}},         {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},         {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},         {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},         {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},         {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}}, {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},         {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},         {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},         {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},         {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},         {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},         {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}}, {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},         {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},         {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},         {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},         {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},         {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},         {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},         {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},         {0xFB17, {0x0544, 0x053D}},
};

void appendFullUpperCase(std::string& out, char32_t scalar) {
    // The Greek letters with ypogegrammeni or prosgegrammeni: each row of sixteen maps its eight
    // small and eight capital forms to the capital without the iota, followed by capital iota.
    if (scalar >= 0x1F80 && scalar <= 0x1FAF) {
        constexpr char32_t bases[] = {0x1F08, 0x1F28, 0x1F68};
        appendUTF8(out, bases[(scalar - 0x1F80) / 16] + (scalar & 7));
        appendUTF8(out, 0x0399);
        return;
    }
    const auto* end = std::end(specialUpperCases);
    const auto* found =
        std::lower_bound(std::begin(specialUpperCases), end, scalar,
                         [](const UpperCase& entry, char32_t key) { return entry.scalar < key; });
    if (found != end && found->scalar == scalar) {
        for (char32_t mapped : found->mapping) {
            if (mapped != 0) {
                appendUTF8(out, mapped);
            }
        }
        return;
    }
    appendUTF8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(scalar))));
}

struct FreeDeleter {
    void operator()(utf8proc_uint8_t* pointer) const { std::free(pointer); }
};

std::unique_ptr<utf8proc_uint8_t, FreeDeleter> composed(std::string_view text, utf8proc_ssize_t& length) {
    utf8proc_uint8_t* result = nullptr;
    length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &result,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    return std::unique_ptr<utf8proc_uint8_t, FreeDeleter>(length < 0 ? nullptr : result);
}

}  // namespace

bool isASCII(std::string_view text) {
    const char* data = text.data();
    std::size_t size = text.size();
    std::size_t index = 0;
    for (; index + 8 <= size; index += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
    }
    for (; index < size; ++index) {
        if (static_cast<unsigned char>(data[index]) >= 0x80) {
            return false;
        }
    }
    return true;
}

namespace {

// C1 controls, and the characters that act unseen: bidirectional embeddings, overrides and isolates
// reorder what follows them, and the line and paragraph separators break a line.
bool shownAsEscape(char32_t scalar) {
    return scalar <= 0x9F || (scalar >= 0x2028 && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

}  // namespace

bool isVisible(std::string_view text, bool keepTabs) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    for (;;) {
        // Names and paths are mostly printable ASCII: long runs of it go a block at a time, short
        // ones in a loop of one comparison a byte.
        at = bytes::skipBlocks(at, end, [](bytes::Block block) {
            return bytes::controlOrMultiByte(block) | (block == bytes::splat(0x7F));
        });
        while (at < end && static_cast<unsigned char>(*at - 0x20) < 0x5F) {
            ++at;
        }
        if (at == end) {
            return true;
        }
        if (*at == '\t' && keepTabs) {
            ++at;
            continue;
        }
        if (*at < 0x80) {
            return false;
        }
        std::size_t offset =
            static_cast<std::size_t>(at - reinterpret_cast<const unsigned char*>(text.data()));
        const std::size_t start = offset;
        const char32_t scalar = decode(text, offset);
        if (offset == start + 1 || shownAsEscape(scalar)) {
            return false;
        }
        at += offset - start;
    }
}

std::string visible(std::string_view text, bool keepTabs) {
    auto plain = [keepTabs](unsigned char byte) {
        return (byte >= 0x20 && byte < 0x7F) || (byte == '\t' && keepTabs);
    };
    std::size_t offset = 0;
    while (offset < text.size() && plain(byteAt(text, offset))) {
        ++offset;
    }
    if (offset == text.size()) {
        return std::string(text);
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string shown(text.substr(0, offset));
    shown.reserve(text.size() + 8);
    auto escape = [&shown](std::string_view prefix, unsigned value) {
        shown += prefix;
        shown += hex[(value >> 4) & 0xF];
        shown += hex[value & 0xF];
    };
    while (offset < text.size()) {
        const std::size_t start = offset;
        const unsigned char lead = byteAt(text, offset);
        if (lead < 0x80) {
            ++offset;
            if (plain(lead)) {
                shown += static_cast<char>(lead);
            } else {
                escape("\\x", lead);
            }
            continue;
        }
        const char32_t scalar = decode(text, offset);
        if (offset == start + 1) {
            // decode takes one byte only for a byte that begins no well-formed sequence.
            escape("\\x", lead);
        } else if (shownAsEscape(scalar)) {
            escape("\\u", static_cast<unsigned>(scalar) >> 8);
            escape("", static_cast<unsigned>(scalar));
        } else {
            shown.append(text.substr(start, offset - start));
        }
    }
    return shown;
}

bool isValidUTF8(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at < end) {
        // Long answers are mostly ASCII: whole blocks of it are passed over at once.
        at = bytes::skipBlocks(at, end, [](bytes::Block block) { return block >= bytes::splat(0x80); });
        if (at == end) {
            break;
        }
        if (*at < 0x80) {
            ++at;
            continue;
        }
        // The same sequences that `decode` accepts: no overlong forms, surrogates or scalars past
        // U+10FFFF.
        const std::size_t length = bytes::sequenceLength(at, end);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

char32_t decode(std::string_view text, std::size_t& offset) {
    const std::size_t size = text.size();
    if (offset >= size) {
        return replacementCharacter;
    }
    const unsigned char lead = byteAt(text, offset);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++offset;
        return replacementCharacter;
    }
    if (size - offset < length) {
        ++offset;
        return replacementCharacter;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const unsigned char byte = byteAt(text, offset + index);
        if (!isContinuation(byte)) {
            ++offset;
            return replacementCharacter;
        }
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++offset;
        return replacementCharacter;
    }
    offset += length;
    return scalar;
}

void appendUTF8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = replacementCharacter;
    }
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t pairs = 0;
        for (std::size_t index = 1; index < text.size(); ++index) {
            if (text[index] == '\n' && text[index - 1] == '\r') {
                ++pairs;
            }
        }
        return text.size() - pairs;
    }
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); offset = characterEnd(text, offset)) {
        ++count;
    }
    return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
    if (text.size() <= count) {
        return text;
    }
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        offset = characterEnd(text, offset);
    }
    return text.substr(0, offset);
}

std::string limited(std::string_view text, std::size_t limit, std::size_t keep) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    keep = std::min(keep, limit);
    // Walks no further than one character past the limit, however long the text is.
    std::size_t offset = 0;
    std::size_t cut = 0;
    for (std::size_t count = 0; offset < text.size(); ++count) {
        if (count == keep) {
            cut = offset;
        }
        if (count == limit) {
            std::string result(text.substr(0, cut));
            result.append(ellipsis);
            return result;
        }
        offset = characterEnd(text, offset);
    }
    return std::string(text);
}

bool isBlank(char32_t scalar) {
    if (scalar < 0x80) {
        return scalar == ' ' || scalar == '\t';
    }
    if (scalar > 0x10FFFF) {
        return false;
    }
    return utf8proc_category(static_cast<utf8proc_int32_t>(scalar)) == UTF8PROC_CATEGORY_ZS;
}

bool isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // The White_Space property list; utf8proc does not carry it.
    switch (scalar) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

std::string_view trimBlanks(std::string_view text) {
    return trimmed(text, [](char32_t scalar) { return isBlank(scalar); });
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, [](char32_t scalar) { return isWhitespaceOrNewline(scalar); });
}

bool containsNewline(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const unsigned char byte = byteAt(text, offset);
        if (byte < 0x80) {
            if (byte >= 0x0A && byte <= 0x0D) {
                return true;
            }
            ++offset;
        } else if (isNewline(decode(text, offset))) {
            return true;
        }
    }
    return false;
}

bool isOnlyBlanks(std::string_view text) {
    return trimBlanks(text).empty();
}

namespace {

// The offset of the next newline scalar at or after `offset` and its length in bytes, or the end of
// the text and 0. A newline scalar begins with a byte that no well-formed sequence holds inside it
// (0x0A to 0x0D, or the lead byte 0xC2 of U+0085 or 0xE2 of U+2028 and U+2029), and `decode` starts
// a scalar at every such byte, so looking at bytes finds exactly the scalars that decoding would.
// With `wellFormed`, every sequence on the way is read too, and a malformed one clears it.
std::pair<std::size_t, std::size_t> nextNewline(std::string_view text, std::size_t offset, bool* wellFormed) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* at = begin + offset;
    while (at < end) {
        if (wellFormed == nullptr) {
            at = bytes::skipBlocks(at, end, [](bytes::Block block) {
                return (block - bytes::splat(0x0A) < bytes::splat(4)) | (block == bytes::splat(0xC2)) |
                       (block == bytes::splat(0xE2));
            });
        } else {
            // Taken as signed, the bytes from 0x80 on and the line ends are all below 0x0E.
            at = bytes::skipBlocks(at, end, [](bytes::Block block) {
                bytes::SignedBlock signedBlock;
                std::memcpy(&signedBlock, &block, sizeof block);
                constexpr signed char limit = 0x0E;
                return signedBlock < bytes::SignedBlock{limit, limit, limit, limit, limit, limit,
                                                        limit, limit, limit, limit, limit, limit,
                                                        limit, limit, limit, limit};
            });
        }
        if (at == end) {
            break;
        }
        const unsigned char byte = *at;
        if (byte >= 0x0A && byte <= 0x0D) {
            return {static_cast<std::size_t>(at - begin), 1};
        }
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = bytes::sequenceLength(at, end);
        if ((length == 2 && byte == 0xC2 && at[1] == 0x85) ||
            (length == 3 && byte == 0xE2 && at[1] == 0x80 && (at[2] == 0xA8 || at[2] == 0xA9))) {
            return {static_cast<std::size_t>(at - begin), length};
        }
        if (length == 0) {
            if (wellFormed != nullptr) {
                *wellFormed = false;
            }
            ++at;
        } else {
            at += length;
        }
    }
    return {text.size(), 0};
}

std::optional<std::string_view> nextPiece(std::string_view text, std::size_t& offset, bool* wellFormed) {
    // Every newline scalar is a character of its own (CR LF aside), so cutting at scalars cuts at
    // characters; the empty piece between CR and LF is dropped with the other empty pieces.
    while (offset < text.size()) {
        const std::size_t start = offset;
        if (wellFormed != nullptr) {
            *wellFormed = true;
        }
        const auto [here, length] = nextNewline(text, start, wellFormed);
        offset = here + length;
        if (here > start) {
            return text.substr(start, here - start);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> nextLine(std::string_view text, std::size_t& offset) {
    return nextPiece(text, offset, nullptr);
}

std::optional<std::string_view> nextLine(std::string_view text, std::size_t& offset, bool& wellFormed) {
    return nextPiece(text, offset, &wellFormed);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t offset = 0;
    while (const auto line = nextLine(text, offset)) {
        result.push_back(*line);
    }
    return result;
}

std::string_view firstLine(std::string_view text) {
    std::size_t offset = 0;
    if (const auto line = nextLine(text, offset)) {
        return *line;
    }
    return text.substr(text.size());
}

std::string capitalizedFirst(std::string_view text) {
    std::string result;
    if (text.empty()) {
        return result;
    }
    const unsigned char first = byteAt(text, 0);
    if (first < 0x80) {
        result.assign(text);
        if (first >= 'a' && first <= 'z') {
            result[0] = static_cast<char>(first - 'a' + 'A');
        }
        return result;
    }
    std::size_t offset = 0;
    const char32_t scalar = decode(text, offset);
    // A malformed first byte has no case; mapping its replacement would rewrite the input.
    if (scalar == replacementCharacter) {
        return std::string(text);
    }
    result.reserve(text.size() + 8);
    appendFullUpperCase(result, scalar);
    result.append(text.substr(offset));
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    // Only the stretch between a common start and a common end needs normalising: no character
    // composes with an ASCII character before it and none reorders across one, so normalisation
    // keeps every cut before an ASCII character. A file that an edit changed in one place is
    // normalised only around that place.
    const auto cutsBefore = [](std::string_view text, std::size_t at) {
        return at == 0 || at == text.size() || static_cast<unsigned char>(text[at]) < 0x80;
    };
    std::size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start]) {
        ++start;
    }
    while (start > 0 && !(cutsBefore(a, start) && cutsBefore(b, start))) {
        --start;
    }
    std::size_t endA = a.size();
    std::size_t endB = b.size();
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
        --endA;
        --endB;
    }
    while ((endA < a.size() || endB < b.size()) && !(cutsBefore(a, endA) && cutsBefore(b, endB))) {
        ++endA;
        ++endB;
    }
    // Texts that are not UTF-8 are never equal; a cut before an ASCII byte splits no sequence, so
    // the common start and end, the same bytes in both, are checked once rather than once a text.
    if (!isValidUTF8(a.substr(0, start)) || !isValidUTF8(a.substr(endA))) {
        return false;
    }
    a = a.substr(start, endA - start);
    b = b.substr(start, endB - start);
    if (!isValidUTF8(a) || !isValidUTF8(b)) {
        return false;
    }
    if (a == b) {
        return true;
    }
    utf8proc_ssize_t lengthA = 0;
    utf8proc_ssize_t lengthB = 0;
    const auto composedA = composed(a, lengthA);
    const auto composedB = composed(b, lengthB);
    if (!composedA || !composedB) {
        return false;
    }
    return lengthA == lengthB &&
           std::memcmp(composedA.get(), composedB.get(), static_cast<std::size_t>(lengthA)) == 0;
}

}  // namespace tirvel::text
