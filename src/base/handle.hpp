#pragma once

// Owning pointers for C library handles: handle<T, release> frees with `release` when it goes out
// of scope. Each library declares its aliases once (for example sqlite_ptr in the store).

#include <memory>

namespace morvat {

template <class T, auto Release>
struct handle_deleter {
    void operator()(T* p) const noexcept {
        if (p != nullptr) Release(p);
    }
};

template <class T, auto Release>
using handle = std::unique_ptr<T, handle_deleter<T, Release>>;

}  // namespace morvat
