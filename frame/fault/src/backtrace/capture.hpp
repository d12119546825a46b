#pragma once
#include "captured.hpp"

namespace fault::backtrace_detail {

// Walks the calling thread's stack from inside this routine, keeping at most its innermost and
// outermost frames (report_limits.hpp), and resolves every kept frame's
// symbols right after the walk.
__attribute__((noinline)) CapturedBacktrace capture_backtrace();

}  // namespace fault::backtrace_detail
