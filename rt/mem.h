// Memory from the Host's allocator. Blocks that need more than the Host's
// natural 16-byte alignment are over-allocated here; the address the Host
// returned is kept in the eight bytes just before the aligned block.
#pragma once

#include <new>
#include <utility>

#include "rt/types.h"

namespace orvix::mem {

inline constexpr usize kHostAlign = 16;

// Never returns null: a failed allocation is fatal.
void* allocate(usize size, usize align = kHostAlign);
void release(void* block, usize align = kHostAlign);
// Only for blocks of the Host's natural alignment.
void* reallocate(void* block, usize new_size);

template <class T, class... A>
T* make(A&&... args) {
    void* p = allocate(sizeof(T), alignof(T));
    return ::new (p) T(std::forward<A>(args)...);
}

template <class T>
void destroy(T* p) {
    if (p == nullptr) return;
    p->~T();
    release(p, alignof(T));
}

// An owning pointer over `make`/`destroy`.
template <class T>
class Box {
public:
    constexpr Box() = default;
    explicit Box(T* p) : p_(p) {}
    Box(Box&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    // A box of a derived handler converts to a box of its interface. Both
    // must keep the Host's alignment so that releasing through the
    // interface takes the same path, and the interface needs a virtual
    // destructor.
    template <class U>
    Box(Box<U>&& o) noexcept : p_(o.leak()) {
        static_assert(alignof(U) <= kHostAlign && alignof(T) <= kHostAlign);
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    ~Box() { reset(); }

    void reset() {
        T* p = p_;
        p_ = nullptr;
        destroy(p);
    }
    T* leak() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Raw bytes for a read or a copy, released with the owner.
class Bytes {
public:
    explicit Bytes(usize size) : p_(static_cast<u8*>(allocate(size))), size_(size) {}
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { release(p_); }
    u8* data() { return p_; }
    usize size() const { return size_; }

private:
    u8* p_;
    usize size_;
};

template <class T, class... A>
Box<T> boxed(A&&... args) {
    return Box<T>(make<T>(std::forward<A>(args)...));
}

}  // namespace orvix::mem
