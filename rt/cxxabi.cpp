// What compiled C++ references without a runtime library: the pure-virtual
// trap and the deleting destructors' operator delete. Nothing in the library
// deletes through operator delete (owned objects go back to the Host
// allocator explicitly), so reaching either is a broken invariant.
#include "rt/fatal.h"

#if ORVIX_WINDOWS
extern "C" void __cxa_pure_virtual() { ORVIX_VERIFY_MSG(false, "pure virtual function called"); }

void operator delete(void*) noexcept { ORVIX_VERIFY_MSG(false, "operator delete called"); }
void operator delete(void*, orvix::usize) noexcept { ORVIX_VERIFY_MSG(false, "operator delete called"); }
#endif
