#pragma once

// Tables of an enumeration's cases. Each enumeration keeps everything said about its cases (the text
// on the wire, a verb, a title, ...) in one array of rows, one row per case in the order of the
// cases, so that the row of a case is found by its value and the rows are the list of all cases.
// A new case is then one row; a table with rows out of order, or without a case before its last
// row, fails to compile where it is checked with `inCaseOrder`. (A case added after the last row is
// not caught there; its text is empty.)

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tirvel::enumeration {

// The row of a case that has nothing but its text.
template <class E>
struct Named {
    E value;
    std::string_view name;
};

template <class Row>
using CaseOf = decltype(Row::value);

// Whether row i describes the case whose value is i, for every row.
template <class Row, std::size_t N>
constexpr bool inCaseOrder(const std::array<Row, N>& rows) {
    for (std::size_t index = 0; index < N; ++index) {
        if (static_cast<std::size_t>(rows[index].value) != index) {
            return false;
        }
    }
    return true;
}

// One field of a case's row; the field's empty value for a value outside the table.
template <class Row, std::size_t N, class Field>
constexpr Field field(const std::array<Row, N>& rows, CaseOf<Row> value, Field Row::*member) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? rows[index].*member : Field{};
}

template <class Row, std::size_t N>
constexpr std::string_view name(const std::array<Row, N>& rows, CaseOf<Row> value) {
    return field(rows, value, &Row::name);
}

// The case whose text is `text`, compared byte for byte.
template <class Row, std::size_t N>
constexpr std::optional<CaseOf<Row>> named(const std::array<Row, N>& rows, std::string_view text) {
    for (const Row& row : rows) {
        if (row.name == text) {
            return row.value;
        }
    }
    return std::nullopt;
}

// Every case, in order.
template <class Row, std::size_t N>
constexpr std::array<CaseOf<Row>, N> cases(const std::array<Row, N>& rows) {
    std::array<CaseOf<Row>, N> result{};
    for (std::size_t index = 0; index < N; ++index) {
        result[index] = rows[index].value;
    }
    return result;
}

}  // namespace tirvel::enumeration
