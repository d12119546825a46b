#pragma once
// Backtrace reports: the calling thread's stack as a JSON document in a file under the data
// directory (or on standard error when no file can be made).

#include <cstdint>
#include <optional>

#include "host/server.hpp"

namespace fault {

// Where a fault was raised; a request from the server has none.
struct BacktraceOrigin {
    const char* file;
    std::uint32_t line;
};

// Writes a report unless backtraces are off, the packed SQLSTATE is excluded or a limit on the
// reports is reached (docs/backtraces.md, "Limits"); returns the report id, 0 when no report
// file was written. Raises no server error.
std::uint64_t generate_backtrace(int sqlstate, std::optional<BacktraceOrigin> origin);

}  // namespace fault

extern "C" FRAME_EXPORT std::uint64_t zub_generate_backtrace(int sqlstate);
