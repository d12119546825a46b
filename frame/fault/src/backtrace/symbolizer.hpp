#pragma once
#include <vector>

#include "captured.hpp"

namespace fault::backtrace_detail {

// Fills each frame's symbols from the modules loaded in this process: the chain of functions
// inlined at the frame's address, innermost first, then the enclosing real function. Debug
// information is looked up on this machine only. A frame nothing is found for keeps an empty
// list. What was read of the modules is kept for the next call on the same thread (in the
// server, of the same process) and read again only for a module loaded since.
void resolve_symbols(std::vector<Frame>& frames);

}  // namespace fault::backtrace_detail
