#include "rt/mem.h"

#include "rt/fatal.h"
#include "rt/host.h"

namespace orvix::mem {

void* allocate(usize size, usize align) {
    if (size == 0) size = 1;
    if (align <= kHostAlign) {
        void* p = host::available() ? host::alloc(size) : nullptr;
        if (p == nullptr) fatal::panic_alloc(size);
        return p;
    }
    // Room to align up and to keep the Host's address just before the block.
    // A failure names the size the caller asked for, not the padded one.
    usize total = size + align + sizeof(void*);
    if (total < size) fatal::panic_alloc(size);
    void* raw = host::available() ? host::alloc(total) : nullptr;
    if (raw == nullptr) fatal::panic_alloc(size);
    uptr aligned = (reinterpret_cast<uptr>(raw) + sizeof(void*) + align - 1) & ~(uptr(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void release(void* block, usize align) {
    if (block == nullptr) return;
    if (align > kHostAlign) block = static_cast<void**>(block)[-1];
    host::free(block);
}

void* reallocate(void* block, usize new_size) {
    if (new_size == 0) new_size = 1;
    void* p = host::realloc(block, new_size);
    if (p == nullptr) fatal::panic_alloc(new_size);
    return p;
}

}  // namespace orvix::mem
