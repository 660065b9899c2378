// UUIDs and dates read from and written as the text forms the control messages give them.

#include "TirvelControl/Protocol/ControlValues.hpp"

namespace tirvel {

// MARK: UUID

namespace {

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> hexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (int digit = 0; digit < 10; ++digit) {
        digits[static_cast<std::size_t>('0' + digit)] = static_cast<std::int8_t>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
        digits[static_cast<std::size_t>('a' + digit)] = static_cast<std::int8_t>(10 + digit);
        digits[static_cast<std::size_t>('A' + digit)] = static_cast<std::int8_t>(10 + digit);
    }
    return digits;
}();

}  // namespace

// The same form libuuid reads, done in place: libuuid's uuid_parse calls strtoul for every group,
// and a list of workspaces parses an id for each. Every digit is looked up before any is judged, so
// that the loop has no branch and unrolls into plain loads.
std::optional<UUID> UUID::parse(std::string_view text) {
    // Where the two digits of each byte start: hyphens at offsets 8, 13, 18 and 23.
    static constexpr std::array<std::uint8_t, 16> pairs = {0,  2,  4,  6,  9,  11, 14, 16,
                                                           19, 21, 24, 26, 28, 30, 32, 34};
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
    UUID result;
    int invalid = 0;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const int high = hexDigits[digits[pairs[index]]];
        const int low = hexDigits[digits[pairs[index] + 1]];
        invalid |= high | low;
        result.bytes[index] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (invalid < 0) {
        return std::nullopt;
    }
    return result;
}

std::string UUID::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            out.push_back('-');
        }
        out.push_back(digits[bytes[index] >> 4]);
        out.push_back(digits[bytes[index] & 0x0F]);
    }
    return out;
}

// MARK: Dates

namespace {

namespace chrono = std::chrono;
using chrono::days;
using chrono::floor;
using chrono::hours;
using chrono::minutes;
using chrono::seconds;
using chrono::sys_days;
using chrono::sys_seconds;

// The writer and the reader both use four-digit years; dates outside them cannot be sent.
constexpr sys_seconds firstWritable = sys_days{chrono::year{0} / chrono::January / 1};
constexpr sys_seconds lastWritable =
    sys_days{chrono::year{9999} / chrono::December / 31} + hours{23} + minutes{59} + seconds{59};

bool writable(Date date) {
    const auto whole = floor<seconds>(date);
    return whole >= firstWritable && whole <= lastWritable;
}

void appendDigits(std::string& out, unsigned value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

bool readDigits(std::string_view text, std::size_t at, int width, unsigned& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

std::string iso8601(Date date) {
    if (!writable(date)) {
        return {};
    }
    // Floor, not truncation: a date before 1970 with a fraction still belongs to its own second.
    const auto whole = floor<seconds>(date);
    const auto day = floor<days>(whole);
    const chrono::year_month_day civil{day};
    const chrono::hh_mm_ss<seconds> time{whole - day};
    std::string out;
    out.reserve(20);
    appendDigits(out, static_cast<unsigned>(static_cast<int>(civil.year())), 4);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(civil.month()), 2);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(civil.day()), 2);
    out.push_back('T');
    appendDigits(out, static_cast<unsigned>(time.hours().count()), 2);
    out.push_back(':');
    appendDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
    out.push_back(':');
    appendDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
    out.push_back('Z');
    return out;
}

std::optional<Date> parseISO8601(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ; fractions and offsets are not part of the wire form.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    unsigned y, mo, d, h, mi, s;
    if (!readDigits(text, 0, 4, y) || !readDigits(text, 5, 2, mo) || !readDigits(text, 8, 2, d) ||
        !readDigits(text, 11, 2, h) || !readDigits(text, 14, 2, mi) || !readDigits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const chrono::year_month_day civil{chrono::year{static_cast<int>(y)}, chrono::month{mo}, chrono::day{d}};
    if (!civil.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    return Date{sys_days{civil} + hours{h} + minutes{mi} + seconds{s}};
}

}  // namespace tirvel
