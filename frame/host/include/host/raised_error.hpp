#pragma once
#include <cstdint>

namespace frame {

// What the library's error unwinding carries to the call boundary. The origin is one of the
// library's constant texts, so the record owns nothing.
struct RaisedError {
    enum Kind : std::uint64_t {
        rethrow = 0,  // the host's own error is pending: re-throw it
        report = 1,   // a report is started and its message set: complete it
    };
    std::uint64_t kind;
    const char* origin;
    std::uint64_t origin_length;
    std::uint32_t line;
};

}  // namespace frame
