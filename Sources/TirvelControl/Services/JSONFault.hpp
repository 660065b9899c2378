#pragma once

// Why the JSON reader refused a text, for a message that says what is wrong as well as where. It has
// a header of its own so that a caller can name a fault without taking in nlohmann::json.

#include <cstdint>

namespace tirvel::json {

enum class Fault : std::uint8_t {
    endOfText,          // the text ends where more must follow
    expectedValue,      // a byte that starts no value, where a value must start
    expectedKey,        // a member of an object that does not start with a quoted key
    expectedColon,      // no colon after a key
    expectedSeparator,  // neither a comma nor the closing bracket after a member or an element
    trailingContent,    // more than white space after the value
    controlCharacter,   // a byte below 0x20 inside a string, a raw line feed or tab included
    malformedUTF8,      // bytes inside a string that are not well-formed UTF-8
    unknownEscape,      // a reverse solidus before a byte that escapes nothing
    badUnicodeEscape,   // "\u" without four hexadecimal digits after it
    loneSurrogate,      // a surrogate escape that is not half of a high and low pair
    expectedDigit,      // a number without a digit where one must be
    badLiteral,         // a word that is not the true, false or null its first byte begins
    outOfRange,         // a number beyond the range of a double
    tooDeep,            // containers nested deeper than the reader allows
};

}  // namespace tirvel::json
