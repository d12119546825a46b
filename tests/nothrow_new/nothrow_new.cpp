#include "nothrow_new.hpp"

#include <cstddef>
#include <new>

namespace nothrow_new {

int calls = 0;
bool fail = false;

}  // namespace nothrow_new

// The memory comes from the ordinary operator new, so that the ordinary delete frees it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++nothrow_new::calls;
    if (nothrow_new::fail) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
