#pragma once
#include <vector>

#include "captured.hpp"

namespace fault::backtrace_detail {

// Fills each frame's symbols from the modules loaded in this process: the chain of functions
// inlined at the frame's address, innermost first, then the enclosing real function. Debug
// information is looked up on this machine only. A frame nothing is found for keeps an empty
// list. What each address resolved to is kept for the later calls on the same thread (in the
// server, of the same process) until a library is loaded or unloaded; what was read of the
// modules to find it is released at the end of the call.
void resolve_symbols(std::vector<Frame>& frames);

}  // namespace fault::backtrace_detail
