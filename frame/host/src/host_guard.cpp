#include "host/host_guard.hpp"

#include "host/server.hpp"

namespace frame {

// The same protocol as the server's PG_TRY: push a jump buffer, restore both stacks on a jump.
// No C++ object lives in this frame, so the jump skips nothing.
bool run_catching_host_error(void (*fn)(void*), void* context) noexcept {
    sigjmp_buf* const saved_exception_stack = PG_exception_stack;
    ErrorContextCallback* const saved_context_stack = error_context_stack;
    sigjmp_buf local;
    if (sigsetjmp(local, 0) == 0) {
        PG_exception_stack = &local;
        fn(context);
        PG_exception_stack = saved_exception_stack;
        return true;
    }
    PG_exception_stack = saved_exception_stack;
    error_context_stack = saved_context_stack;
    return false;
}

}  // namespace frame
