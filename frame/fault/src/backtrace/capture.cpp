#include "capture.hpp"

#include <unwind.h>

#include <array>
#include <cstddef>
#include <new>

#include "report_limits.hpp"
#include "symbolizer.hpp"

namespace fault::backtrace_detail {

namespace {

// The stack's innermost frames go to the backtrace as they are visited; of the frames past
// them, only the addresses of the last max_outer_frames are kept, in a ring.
struct Walk {
    CapturedBacktrace* backtrace;
    const void* capture_routine;
    bool start_found = false;
    bool out_of_memory = false;
    std::size_t visited = 0;
    std::array<_Unwind_Ptr, max_outer_frames> outer{};
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* argument) {
    auto* walk = static_cast<Walk*>(argument);
    const _Unwind_Ptr ip = _Unwind_GetIP(context);
    const std::size_t index = walk->visited++;
    if (index >= max_inner_frames) {
        walk->outer[(index - max_inner_frames) % max_outer_frames] = ip;
        return _URC_NO_REASON;
    }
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

// The outermost frames in order, after the innermost ones.
void keep_outer_frames(const Walk& walk, CapturedBacktrace& backtrace) {
    if (walk.visited <= max_inner_frames) return;
    const std::size_t past = walk.visited - max_inner_frames;
    const std::size_t kept = past < max_outer_frames ? past : max_outer_frames;
    backtrace.cut = backtrace.frames.size();
    backtrace.left_out = past - kept;
    for (std::size_t i = past - kept; i < past; ++i) {
        const _Unwind_Ptr ip = walk.outer[i % max_outer_frames];
        const void* function = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip));
        backtrace.frames.push_back(Frame{ip, reinterpret_cast<std::uint64_t>(function), {}});
    }
}

}  // namespace

CapturedBacktrace capture_backtrace() {
    CapturedBacktrace backtrace;
    Walk walk{&backtrace, reinterpret_cast<const void*>(&capture_backtrace)};
    backtrace.frames.reserve(64);
    _Unwind_Backtrace(visit_frame, &walk);
    if (walk.out_of_memory) throw std::bad_alloc();
    keep_outer_frames(walk, backtrace);
    resolve_symbols(backtrace.frames);
    return backtrace;
}

}  // namespace fault::backtrace_detail
