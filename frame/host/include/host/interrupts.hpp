#pragma once
// Holding the server's interrupts (a cancel, a statement timeout, a termination request) over a
// step that they must not cut short: every report below ERROR checks for interrupts before it
// returns, and a pending one leaves by the server's error jump.

#include <cstdint>

#include "host/host_guard.hpp"
#include "host/server.hpp"

namespace frame {

// Holds the server's interrupts for its lifetime, as HOLD_INTERRUPTS and RESUME_INTERRUPTS do
// (written as stores: C++20 deprecates ++ and -- on the server's volatile count). An interrupt
// that arrives meanwhile stays pending and is handled at the server's next check.
//
// Every way out resumes what it held. Left normally or by a C++ unwinding, it takes its hold
// back. After the server's error jump there is nothing left to take back: errfinish at ERROR
// sets the count to 0 before it jumps, and the count stays as the server set it (taking one off
// would wrap it and hold interrupts for the rest of the session). That covers a jump caught by
// host_call below the holder as well as a jump that leaves past it.
class InterruptHoldoff {
public:
    InterruptHoldoff() noexcept : held_(InterruptHoldoffCount + 1) { InterruptHoldoffCount = held_; }
    ~InterruptHoldoff() {
        if (InterruptHoldoffCount == held_) InterruptHoldoffCount = held_ - 1;
    }
    InterruptHoldoff(const InterruptHoldoff&) = delete;
    InterruptHoldoff& operator=(const InterruptHoldoff&) = delete;

private:
    std::uint32_t held_;
};

// Whether a cancel, a statement timeout or a termination request has arrived and waits to be
// served, held or not. Read from the server's flags without a call: a step that waits can give
// way to it and leave the serving to the server's next check.
inline bool cancel_or_termination_pending() noexcept { return QueryCancelPending || ProcDiePending; }

// Serves what has arrived (a cancel, a statement timeout, a termination request, a barrier that
// the server's other processes wait for), as CHECK_FOR_INTERRUPTS does. One read of a flag when
// nothing has; otherwise the server's handling runs under host_call, so that its error jump
// becomes an unwinding: a step that reads at length calls it wherever C++ objects are live (never
// inside a catch handler). Held interrupts stay pending, as the server keeps them.
inline void check_for_interrupts() {
    if (INTERRUPTS_PENDING_CONDITION()) host_call([] { ProcessInterrupts(); });
}

}  // namespace frame
