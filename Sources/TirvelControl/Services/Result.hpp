/*
 * Lets a function return a plain value or failure(error), both converting implicitly to a Result
 * that callers test before reading either side.
 */
#pragma once

// A value or a typed error. std::expected is not available to every compiler we build with.

#include <utility>
#include <variant>

namespace tirvel {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<E> failure(E error) {
    return Failure<E>{std::move(error)};
}

template <class T, class E>
class Result {
public:
    // Alternatives are picked by index, not type, so T and E may be the same type.
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failed) : storage_(std::in_place_index<1>, std::move(failed.error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the side not held throws std::bad_variant_access, here and in error().
    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    // Temporaries bind here too, so *std::move(result) yields a const reference, while
    // std::move(result).value() can be moved from.
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(storage_); }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::variant<T, E> storage_;
};

}  // namespace tirvel
