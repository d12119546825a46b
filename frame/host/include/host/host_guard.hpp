#pragma once
// Host calls that may leave by the server's error jump (palloc, errmsg, errfinish, pq_*), made
// from code where C++ objects are live: the jump is caught right at the call and continues as a
// C++ unwinding that releases everything on its way and re-throws the host's error at the entry.
// When a raw call is allowed instead: CONTRIBUTING.md, "Host calls that may jump".

#include <type_traits>

#include "host/raised_error.hpp"

namespace frame {

// Runs fn(context). Returns false when the host left fn by its error jump; the host's error is
// then pending and its jump buffers are as they were before the call.
bool run_catching_host_error(void (*fn)(void*), void* context) noexcept;

// Calls f(); a host error jump out of it becomes a RaisedError of kind rethrow.
template <class F>
auto host_call(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    static_assert(std::is_void_v<Result> || std::is_trivially_copyable_v<Result>,
                  "host calls return plain values");
    struct Call {
        F* f;
        std::conditional_t<std::is_void_v<Result>, char, Result> result;
    } call{&f, {}};
    const bool returned = run_catching_host_error(
        [](void* context) {
            auto* c = static_cast<Call*>(context);
            if constexpr (std::is_void_v<Result>) {
                (*c->f)();
            } else {
                c->result = (*c->f)();
            }
        },
        &call);
    if (!returned) throw RaisedError{RaisedError::rethrow, nullptr, 0, 0};
    if constexpr (!std::is_void_v<Result>) return call.result;
}

}  // namespace frame
