#include "host/host_guard.hpp"

#include "host/server.hpp"

namespace frame {

// The server's own PG_TRY: on a jump out of fn, PG_CATCH puts both of the server's stacks back
// as they were. No C++ object lives in this frame, so the jump skips nothing.
bool run_catching_host_error(void (*fn)(void*), void* context) noexcept {
    volatile bool returned = false;
    PG_TRY();
    {
        fn(context);
        returned = true;
    }
    PG_CATCH();
    {
        // The error stays pending for the caller, which unwinds and re-throws it at the entry.
    }
    PG_END_TRY();
    return returned;
}

}  // namespace frame
