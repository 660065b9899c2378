#pragma once

// The two value types of the control messages that are not plain JSON: UUIDs and dates, each with
// the one text form the messages give them.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tirvel {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // The canonical 8-4-4-4-12 form with either case of hexadecimal digits.
    static std::optional<UUID> parse(std::string_view text);
    // Canonical form with upper-case hexadecimal digits.
    std::string text() const;

    friend bool operator==(const UUID&, const UUID&) = default;
    // Byte order, so that ids key maps and sets.
    friend bool operator<(const UUID& a, const UUID& b) {
        return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) < 0;
    }
};

// Seconds since 1970 in UTC; fractions are dropped when written.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

// ISO 8601 internet date and time in UTC with whole seconds: 2025-03-01T14:05:09Z. Only years 0000
// to 9999 have this form: for other dates the text is empty and a record holding one cannot be
// encoded. Reading accepts exactly this form (no fraction, no offset other than Z).
std::string iso8601(Date date);
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace tirvel
