#pragma once
#include "captured.hpp"

namespace fault::backtrace_detail {

// Walks the calling thread's stack from inside this routine and resolves every frame's
// symbols right after the walk.
__attribute__((noinline)) CapturedBacktrace capture_backtrace();

}  // namespace fault::backtrace_detail
