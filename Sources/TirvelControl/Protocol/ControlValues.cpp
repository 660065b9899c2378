// UUIDs and dates read from and written as the text forms the control messages give them.

#include "TirvelControl/Protocol/ControlValues.hpp"

#include <bit>

namespace tirvel {

// MARK: UUID

namespace {

// Eight bytes at `at` as an integer whose lowest byte is the first.
std::uint64_t firstLow(const unsigned char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// Four bytes at `first`, then four at `second`, as one integer whose lowest byte is the first.
std::uint64_t firstLow(const unsigned char* first, const unsigned char* second) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, first, sizeof low);
    std::memcpy(&high, second, sizeof high);
    if constexpr (std::endian::native == std::endian::big) {
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
    }
    return std::uint64_t{low} | std::uint64_t{high} << 32;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t tops = 0x8080808080808080ULL;

// Eight hexadecimal digits of either case, judged and valued at once in the lanes of one integer:
// the top bit of each byte that is no digit, and the value of each one that is in `values`. Below
// 0x80, adding 0x80 - least sets the top bit of exactly the bytes that are at least `least` and
// carries into no other byte; a byte from 0x80 on is no digit whatever its lanes hold.
std::uint64_t nonDigits(std::uint64_t digits, std::uint64_t& values) {
    const auto atLeast = [](std::uint64_t bytes, unsigned least) {
        return (bytes + (0x80 - least) * ones) & tops;
    };
    const std::uint64_t decimal = atLeast(digits, '0') & ~atLeast(digits, '9' + 1);
    const std::uint64_t lower = digits | 0x20 * ones;
    const std::uint64_t letter = atLeast(lower, 'a') & ~atLeast(lower, 'f' + 1);
    // The low four bits are the value of a decimal digit, and nine less than that of a letter.
    values = (digits & 0x0F * ones) + (letter >> 7) * 9;
    return (digits & tops) | ((decimal | letter) ^ tops);
}

// The four bytes that eight digit values spell, first digit first: each even lane takes its value
// as the high half and the next lane's as the low half, then the even lanes are gathered.
void spell(std::uint64_t values, std::uint8_t* out) {
    std::uint64_t pairs = (values << 4 | values >> 8) & 0x00FF00FF00FF00FFULL;
    pairs = (pairs | pairs >> 8) & 0x0000FFFF0000FFFFULL;
    auto spelt = static_cast<std::uint32_t>(pairs | pairs >> 16);
    if constexpr (std::endian::native == std::endian::big) {
        spelt = __builtin_bswap32(spelt);
    }
    std::memcpy(out, &spelt, sizeof spelt);
}

}  // namespace

// The same form libuuid reads, done in place: libuuid's uuid_parse calls strtoul for every group,
// and a list of workspaces parses an id for each.
std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    // The digits of the groups 8-4-4-4-12, eight at a time.
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint64_t digits[4] = {firstLow(at), firstLow(at + 9, at + 14), firstLow(at + 19, at + 24),
                                     firstLow(at + 28)};
    std::uint64_t values[4];
    std::uint64_t wrong = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        wrong |= nonDigits(digits[index], values[index]);
    }
    if (wrong != 0) {
        return std::nullopt;
    }
    UUID result;
    for (std::size_t index = 0; index < 4; ++index) {
        spell(values[index], result.bytes.data() + 4 * index);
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
