#pragma once

// A JSON value made for editing other programs' settings files: members keep their source order,
// duplicate keys stay, numbers keep the exact text they were written with, and the writer indents
// with the unit the file itself uses, so that a file read, changed in a few places and written back
// loses nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "TirvelControl/Services/JSONFault.hpp"
#include "TirvelControl/Services/Result.hpp"

namespace tirvel {

class OrderedJSON {
public:
    // The six cases, in declaration order. `boolean` is the bool case (a keyword in C++).
    enum class Kind : std::uint8_t { object, array, string, number, boolean, null };

    struct Member;
    using Members = std::vector<Member>;
    using Elements = std::vector<OrderedJSON>;

    // A failed parse. The line is 1-based: 1 plus the line feeds before the fault. The column is
    // 1-based too, in characters: 1 plus the UTF-8 characters between the line's start and the fault
    // (a tab is one). Errors are equal by their line alone, the one thing callers tell apart; the
    // column and the reason are detail for a message.
    struct SyntaxError {
        std::int64_t line = 1;
        std::int64_t column = 1;
        json::Fault reason = json::Fault::endOfText;
        friend bool operator==(const SyntaxError& a, const SyntaxError& b) { return a.line == b.line; }
    };

    // Containers nest at most this deep; deeper input fails instead of exhausting the stack.
    static constexpr int depthLimit = 512;

    OrderedJSON() noexcept;  // null

    // Empty containers have their own overloads: a defaulted vector argument would need Member
    // complete here.
    static OrderedJSON object();
    static OrderedJSON object(Members members);
    static OrderedJSON array();
    static OrderedJSON array(Elements elements);
    static OrderedJSON string(std::string text);
    // `text` is kept as it stands and written back unchanged; it is never converted to a number.
    static OrderedJSON number(std::string text);
    static OrderedJSON boolean(bool value);
    static OrderedJSON null() noexcept;

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isObject() const noexcept { return kind() == Kind::object; }
    bool isArray() const noexcept { return kind() == Kind::array; }
    bool isString() const noexcept { return kind() == Kind::string; }
    bool isNumber() const noexcept { return kind() == Kind::number; }
    bool isBoolean() const noexcept { return kind() == Kind::boolean; }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // The payload of one case; null (or absent) for every other case.
    const Members* members() const noexcept;
    Members* members() noexcept;
    const Elements* elements() const noexcept;
    Elements* elements() noexcept;
    const std::string* stringValue() const noexcept;
    const std::string* numberText() const noexcept;
    std::optional<bool> booleanValue() const noexcept;

    // Strict parse of UTF-8 bytes. Bytes inside strings must be well-formed UTF-8; a byte order mark
    // is a fault like any other byte.
    static Result<OrderedJSON, SyntaxError> parse(std::string_view text);

    // The indentation unit of a settings text: the leading blanks of the first indented line after
    // the first line, or two spaces.
    static std::string indentation(std::string_view text);

    // The written text at nesting level 0, without a line break after the last line.
    std::string text(std::string_view indent) const;

    // The value of the last member named `key` (keys compare by canonical equivalence), or null when
    // there is none or this is not an object.
    const OrderedJSON* operator[](std::string_view key) const;
    // On an object: replaces the value of the last member named `key` in place, removes that one
    // member when `value` is absent, or appends a new member at the end when no member has the key.
    // On any other case nothing changes.
    void set(std::string_view key, std::optional<OrderedJSON> value);

    // Same case and equal payloads; keys, strings and number texts compare by canonical equivalence.
    friend bool operator==(const OrderedJSON& a, const OrderedJSON& b);

private:
    struct Number {
        std::string text;
    };
    struct Null {};
    class Parser;
    class Writer;

    // Appends the value written at nesting `level` with the unit `indent`.
    void write(std::string& out, std::string_view indent, int level) const;

    // Alternatives in the order of Kind, so that the index is the kind.
    std::variant<Members, Elements, std::string, Number, bool, Null> storage_;
};

struct OrderedJSON::Member {
    std::string key;
    OrderedJSON value;

    Member(std::string memberKey, OrderedJSON memberValue)
        : key(std::move(memberKey)), value(std::move(memberValue)) {}
    // A member whose value (null) is filled in afterwards, where it lies.
    explicit Member(std::string memberKey) : key(std::move(memberKey)) {}

    friend bool operator==(const Member& a, const Member& b);
};

}  // namespace tirvel
