#pragma once
// A captured backtrace: the frames the unwinder visited, innermost first, with the symbols
// resolved for each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fault::backtrace_detail {

struct Symbol {
    std::optional<std::string> name;  // raw linkage name bytes
    std::optional<std::uint64_t> addr;
    std::optional<std::string> filename;
    std::optional<std::uint32_t> lineno;
    std::optional<std::uint32_t> colno;
};

struct Frame {
    std::uint64_t ip = 0;
    std::uint64_t symbol_address = 0;  // start of the enclosing function; 0 when unknown
    std::vector<Symbol> symbols;       // innermost inlined function first
};

// A deep stack is kept in part: its innermost frames, then its outermost few. left_out frames
// lay between frames[cut - 1] and frames[cut]; when left_out is 0, cut means nothing.
struct CapturedBacktrace {
    std::vector<Frame> frames;
    std::size_t start_index = 0;  // the frame right after the capture routine's own
    std::size_t cut = 0;
    std::size_t left_out = 0;
};

}  // namespace fault::backtrace_detail
