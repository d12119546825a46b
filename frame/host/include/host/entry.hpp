#pragma once
// The outermost frame of every entry the server calls: nothing unwinds past it. The rules of the
// boundary between C++ and the server: CONTRIBUTING.md.

#include <exception>

#include "host/raised_error.hpp"

namespace frame {

// Leaves an entry whose body was left by an unwinding: re-throws the host's pending error, or,
// for anything else (an internal fault outside the call boundary's protected region), ends the
// session with a FATAL report. The server itself stays up.
[[noreturn]] void leave_entry(bool host_error_pending) noexcept;

template <class Body>
[[gnu::always_inline]] inline auto run_entry(Body&& body) noexcept -> decltype(body()) {
    bool host_error_pending = false;
    try {
        return body();
    } catch (const RaisedError& raised) {
        host_error_pending = raised.kind == RaisedError::rethrow;
    } catch (...) {
    }
    // The handler has ended: only now may the host's error jump start.
    leave_entry(host_error_pending);
}

}  // namespace frame
