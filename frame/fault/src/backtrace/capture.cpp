#include "capture.hpp"

#include <unwind.h>

#include <new>

#include "symbolizer.hpp"

namespace fault::backtrace_detail {

namespace {

struct Walk {
    CapturedBacktrace* backtrace;
    const void* capture_routine;
    bool start_found = false;
    bool out_of_memory = false;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* argument) {
    auto* walk = static_cast<Walk*>(argument);
    const _Unwind_Ptr ip = _Unwind_GetIP(context);
    const void* function = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip));
    std::vector<Frame>& frames = walk->backtrace->frames;
    // Nothing may unwind through the unwinder: a failed allocation ends the walk.
    try {
        frames.push_back(Frame{ip, reinterpret_cast<std::uint64_t>(function), {}});
    } catch (const std::bad_alloc&) {
        walk->out_of_memory = true;
        return _URC_END_OF_STACK;
    }
    if (!walk->start_found && function == walk->capture_routine) {
        walk->start_found = true;
        walk->backtrace->start_index = frames.size();
    }
    return _URC_NO_REASON;
}

}  // namespace

CapturedBacktrace capture_backtrace() {
    CapturedBacktrace backtrace;
    Walk walk{&backtrace, reinterpret_cast<const void*>(&capture_backtrace)};
    backtrace.frames.reserve(64);
    _Unwind_Backtrace(visit_frame, &walk);
    if (walk.out_of_memory) throw std::bad_alloc();
    resolve_symbols(backtrace.frames);
    return backtrace;
}

}  // namespace fault::backtrace_detail
