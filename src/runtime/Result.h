/*
 * Holds the outcome of an operation as one object: the general form keeps a T or an Error in a
 * variant, the void form keeps an optional Error whose absence means success. Callers test ok()
 * before they take value() or error().
 */
#pragma once

#include "runtime/Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace vantor {

// A value or an Error: the outcome of a future and of operations that may fail
// without throwing.
template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    // On a success std::get throws std::bad_variant_access, as value() does on a failure.
    const Error& error() const& { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() noexcept = default;
    Result(Error error) : error_(std::move(error)) {}
    static Result success() noexcept { return {}; }

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    void value() const noexcept {}
    // Requires ok() to be false: an empty optional must not be dereferenced.
    const Error& error() const& { return *error_; }

private:
    std::optional<Error> error_;
};

}  // namespace vantor
