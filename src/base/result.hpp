/*
 * Holds either a value of T or an Error in one variant, index 0 for the value and 1 for the error;
 * Result<void> holds a flag and an Error instead.
 */
#pragma once

// Value-or-error results for expected failures. The error is a text meant for the user or the
// page (commands hand it over unchanged), so it is just a string.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvat {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Implicit, like the Error constructor below, so a function can return a plain value or
    // make_error(...) as its Result.
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Asking a failed result for its value is a precondition breach: the assert stops it in debug
    // builds; without asserts std::get throws std::bad_variant_access.
    T& value() & {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_state);
    }
    // On an rvalue the value is moved out, so std::move(r).value() hands it over without a copy.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        assert(!ok());
        return std::get<1>(m_state).message;
    }
    Error take_error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const {
        assert(!ok());
        return m_error.message;
    }
    Error take_error() && { return std::move(m_error); }

private:
    Error m_error;
    // Failure is this flag and not an empty message, so an Error with empty text still counts as
    // failure.
    bool m_failed = false;
};

}  // namespace morvat
