// Library-wide objects that own memory. The DLL runs no constructors or
// destructors for globals, so such an object is built on first use and never
// destroyed; the caller's own lock orders the first use.
#pragma once

#include <new>

#include "rt/types.h"

namespace orvix {

template <class T>
class Global {
public:
    constexpr Global() = default;

    T& get() {
        if (!made_) {
            ::new (static_cast<void*>(bytes_)) T();
            made_ = true;
        }
        return *std::launder(reinterpret_cast<T*>(bytes_));
    }

#if ORVIX_NATIVE
    // Back to the state of a freshly mapped library.
    void reset() {
        if (made_) get().~T();
        made_ = false;
    }
#endif

private:
    alignas(T) unsigned char bytes_[sizeof(T)] = {};
    bool made_ = false;
};

}  // namespace orvix
