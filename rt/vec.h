// A growable array over the Host allocator. Indexing out of range is fatal.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "rt/fatal.h"
#include "rt/mem.h"
#include "rt/types.h"

namespace orvix {

// Owns one block of raw storage in which only the first len_ slots hold live objects; the slots
// from len_ up to cap_ are unconstructed memory. Methods that add elements therefore construct in
// place, and those that drop them run destructors by hand. Any growth moves the elements to a new
// block, which invalidates pointers, spans and iterators taken earlier.
template <class T>
class Vec {
public:
    constexpr Vec() = default;
    Vec(std::initializer_list<T> items) {
        reserve(items.size());
        for (const T& item : items) push(item);
    }
    Vec(Vec&& o) noexcept : data_(o.data_), len_(o.len_), cap_(o.cap_) {
        o.data_ = nullptr;
        o.len_ = o.cap_ = 0;
    }
    Vec(const Vec& o) {
        reserve(o.len_);
        for (usize i = 0; i < o.len_; ++i) push(o.data_[i]);
    }
    // The old elements are destroyed before the other block is adopted, so self-assignment has to
    // be excluded first.
    Vec& operator=(Vec&& o) noexcept {
        if (this != &o) {
            free_all();
            data_ = o.data_;
            len_ = o.len_;
            cap_ = o.cap_;
            o.data_ = nullptr;
            o.len_ = o.cap_ = 0;
        }
        return *this;
    }
    Vec& operator=(const Vec& o) {
        if (this != &o) {
            // The copy is complete before the current contents are given up.
            Vec copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    ~Vec() { free_all(); }

    usize size() const { return len_; }
    usize capacity() const { return cap_; }
    bool empty() const { return len_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + len_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + len_; }
    std::span<T> span() { return {data_, len_}; }
    std::span<const T> span() const { return {data_, len_}; }

    T& operator[](usize i) {
        ORVIX_VERIFY_INDEX(i, len_);
        return data_[i];
    }
    const T& operator[](usize i) const {
        ORVIX_VERIFY_INDEX(i, len_);
        return data_[i];
    }
    // On an empty array len_ - 1 wraps to the largest usize, so the index check stops it.
    T& back() { return (*this)[len_ - 1]; }

    // Only ever grows. Each element is moved into the new block and its old slot destroyed at
    // once; len_ stays as it was.
    void reserve(usize want) {
        if (want <= cap_) return;
        T* fresh = static_cast<T*>(mem::allocate(want * sizeof(T), alignof(T)));
        for (usize i = 0; i < len_; ++i) {
            ::new (fresh + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        if (data_ != nullptr) mem::release(data_, alignof(T));
        data_ = fresh;
        cap_ = want;
    }

    template <class... A>
    T& emplace(A&&... args) {
        if (len_ == cap_) grow_for(1);
        T* slot = ::new (data_ + len_) T(std::forward<A>(args)...);
        ++len_;
        return *slot;
    }
    void push(const T& v) { emplace(v); }
    void push(T&& v) { emplace(std::move(v)); }

    void append(std::span<const T> items) {
        if (items.empty()) return;
        grow_for(items.size());
        // Trivially copyable elements go over as one block of bytes; others are copy-constructed
        // one by one, with the room already made above.
        if constexpr (std::is_trivially_copyable_v<T>) {
            __builtin_memcpy(data_ + len_, items.data(), items.size() * sizeof(T));
            len_ += items.size();
        } else {
            for (const T& item : items) emplace(item);
        }
    }

    T pop() {
        ORVIX_VERIFY_INDEX(0, len_);
        T v = std::move(data_[len_ - 1]);
        data_[--len_].~T();
        return v;
    }

    // Appends, then rotates the new last element into place: inserting x at 1 in [a, b, c] gives
    // [a, b, c, x], then [a, x, b, c]. An index equal to the size is allowed and appends.
    void insert(usize at, T v) {
        ORVIX_VERIFY_INDEX(at, len_ + 1);
        emplace(std::move(v));
        std::rotate(data_ + at, data_ + len_ - 1, data_ + len_);
    }

    T remove(usize at) {
        ORVIX_VERIFY_INDEX(at, len_);
        std::rotate(data_ + at, data_ + at + 1, data_ + len_);
        return pop();
    }

    // Compacts in one pass and keeps the order of the survivors. Removing the even numbers from
    // [1, 2, 3, 4] moves 3 into slot 1, ends with kept = 2, and truncate destroys the two leftover
    // slots.
    template <class Pred>
    usize remove_if(Pred pred) {
        usize kept = 0;
        for (usize i = 0; i < len_; ++i) {
            if (!pred(data_[i])) {
                if (kept != i) data_[kept] = std::move(data_[i]);
                ++kept;
            }
        }
        usize removed = len_ - kept;
        truncate(kept);
        return removed;
    }

    template <class U>
    bool contains(const U& v) const {
        for (usize i = 0; i < len_; ++i)
            if (data_[i] == v) return true;
        return false;
    }

    void truncate(usize n) {
        while (len_ > n) data_[--len_].~T();
    }
    void clear() { truncate(0); }

    // Moves the whole contents out, leaving this empty (capacity included).
    Vec take() { return std::move(*this); }

private:
    // Room for `more` elements, growing at least geometrically so that
    // appending piece by piece stays linear.
    void grow_for(usize more) {
        usize want = len_ + more;
        if (want <= cap_) return;
        // From a capacity of 4, one more element gives 8, while 20 more give exactly 24.
        usize doubled = cap_ < 4 ? 4 : cap_ * 2;
        reserve(want > doubled ? want : doubled);
    }

    void free_all() {
        clear();
        if (data_ != nullptr) mem::release(data_, alignof(T));
        data_ = nullptr;
        cap_ = 0;
    }

    T* data_ = nullptr;
    usize len_ = 0;
    usize cap_ = 0;
};

}  // namespace orvix
