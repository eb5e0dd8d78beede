#pragma once

// Owning pointers for C library handles. Each library declares its aliases once, in one header
// (for example sqlite_ptr in the store, g_object_ptr in the GTK backend).
//
//   handle<T, release>               sole owner: frees with `release` when it goes out of scope.
//   counted_handle<T, take, release> shared owner of a reference-counted object: every copy holds
//                                    one reference, taken with `take` and given back with
//                                    `release`.
//
// Neither is thread-safe beyond what the C library's own functions are; destructors never throw.

#include <cstddef>
#include <memory>
#include <utility>

namespace morvat {

template <class T, auto Release>
struct handle_deleter {
    void operator()(T* p) const noexcept {
        if (p != nullptr) Release(p);
    }
};

template <class T, auto Release>
using handle = std::unique_ptr<T, handle_deleter<T, Release>>;

template <class T, auto Take, auto Release>
class counted_handle {
public:
    counted_handle() noexcept = default;
    counted_handle(std::nullptr_t) noexcept {}

    // Adopts a reference the caller already holds (what a "new" or "full transfer" call returns).
    explicit counted_handle(T* owned) noexcept : m_object(owned) {}

    // Takes a reference of its own to an object someone else holds; `borrowed` may be null.
    static counted_handle share(T* borrowed) noexcept {
        if (borrowed != nullptr) Take(borrowed);
        return counted_handle(borrowed);
    }

    counted_handle(const counted_handle& other) noexcept : m_object(other.m_object) {
        if (m_object != nullptr) Take(m_object);
    }
    counted_handle(counted_handle&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)) {}
    counted_handle& operator=(counted_handle other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~counted_handle() { reset(); }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Gives this handle's reference back now (and adopts `owned`, if any).
    void reset(T* owned = nullptr) noexcept {
        T* old = std::exchange(m_object, owned);
        if (old != nullptr) Release(old);
    }

    // Hands this handle's reference to the caller, for a C call that takes it over.
    [[nodiscard]] T* release() noexcept { return std::exchange(m_object, nullptr); }

    friend bool operator==(const counted_handle& a, const counted_handle& b) noexcept {
        return a.m_object == b.m_object;
    }

private:
    T* m_object = nullptr;
};

}  // namespace morvat
