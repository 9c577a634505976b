#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantor {

// A value or an error, matched without throwing: what a reply transform
// returns. Small on purpose (no monadic helpers beyond what callers use).
template <class T, class E>
class Expected {
public:
    Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Expected(const T& value) : state_(std::in_place_index<0>, value) {}       // NOLINT
    Expected(E&& error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    Expected(const E& error) : state_(std::in_place_index<1>, error) {}       // NOLINT
    template <class... Args>
    explicit Expected(std::in_place_t, Args&&... args) : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    bool hasValue() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> state_;
};

// The result of an operation that yields nothing but may fail.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : error_(std::move(error)) {}  // NOLINT

    bool hasValue() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return hasValue(); }
    void value() const noexcept {}
    const E& error() const& { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace vantor
