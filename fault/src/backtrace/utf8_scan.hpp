#pragma once
// UTF-8 scanning for paths: how far a text is valid, and how long the invalid sequence after
// that is, taken as its maximal subpart (the longest prefix of a valid sequence).

#include <cstddef>
#include <string_view>

namespace fault::backtrace_detail {

struct Utf8Run {
    std::size_t valid;    // bytes of valid UTF-8 from the start
    std::size_t invalid;  // bytes of the invalid sequence right after them; 0 at the end
};

Utf8Run next_utf8_run(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
    return next_utf8_run(bytes).invalid == 0;
}

}  // namespace fault::backtrace_detail
