#pragma once

// Shared text services. Counts and cuts are in user-perceived characters (extended grapheme
// clusters). Plain ASCII texts take fast paths that touch no Unicode table; ASCII has no clusters
// longer than one byte except CR LF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirvel::text {

inline constexpr std::string_view ellipsis = "\u2026";

bool isASCII(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// Number of user-perceived characters.
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters (the whole text when it has fewer).
std::string_view prefix(std::string_view text, std::size_t count);
// The text unchanged when it has at most `limit` characters, else its first `keep` characters
// followed by U+2026.
std::string limited(std::string_view text, std::size_t limit, std::size_t keep);

// Blank characters: the space separators (Zs) and the tab.
bool isBlank(char32_t scalar);
// Newline scalars: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t scalar);
// White space and line ends as a whole (Unicode White_Space): trimmed by the relay and reply tag rules.
bool isWhitespaceOrNewline(char32_t scalar);

// Trimming removes whole characters only: a blank that carries a combining mark stays.
std::string_view trimBlanks(std::string_view text);
std::string_view trimWhitespaceAndNewlines(std::string_view text);
bool containsNewline(std::string_view text);
bool isOnlyBlanks(std::string_view text);

// The text cut at every newline character (CR LF counts as one), empty pieces dropped.
std::vector<std::string_view> lines(std::string_view text);
// The first piece that `lines` gives (empty when there is none), without reading further.
std::string_view firstLine(std::string_view text);
// The piece that `lines` gives next from `offset` on, with `offset` moved past it; absent when no piece
// is left. Reads no further than the line end after the piece.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t& offset);
// The same, telling also whether the piece is well-formed UTF-8, which is found on the way.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t& offset, bool& wellFormed);

// UTF-8 decoding of one scalar at `offset`; advances `offset`. Invalid bytes decode as U+FFFD, one byte.
// At or past the end it gives U+FFFD and leaves `offset` alone.
char32_t decode(std::string_view text, std::size_t& offset);
void appendUTF8(std::string& out, char32_t scalar);

// The first character mapped to its full upper case (which may be several characters), the rest unchanged.
std::string capitalizedFirst(std::string_view text);

// The text with every character that could drive a terminal shown as an escape, so that a name or
// a path from elsewhere prints as what it is: C0 controls and DEL as \x1B, C1 controls (U+0080 to
// U+009F, among them the single-character CSI) as \u009B, the characters that act unseen (the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, the line and paragraph separators
// U+2028 and U+2029) as \u202E, and bytes that are not UTF-8 as \xFF.
// Everything else stays as it is, the backslash included. `keepTabs` leaves tabs alone, for text
// whose tabs indent. Returns the text itself when nothing needs showing.
std::string visible(std::string_view text, bool keepTabs = false);
// Whether `visible` would return the text unchanged, found without making a copy.
bool isVisible(std::string_view text, bool keepTabs = false);

// Unicode canonical equivalence (NFC of both sides); identical bytes and plain ASCII compare directly.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace tirvel::text
