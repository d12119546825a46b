#pragma once
#include <optional>
#include <string_view>

#include "captured.hpp"
#include "fault/backtrace.hpp"

namespace fault::backtrace_detail {

// Writes the document to fd, a piece a write; a failure stops writing and is reported at LOG.
void write_report(int fd, const std::optional<BacktraceOrigin>& origin, const CapturedBacktrace& backtrace);

// Writes the document to fd that other processes share (standard error) with one write, under
// the lock of the base directory (report_limits.hpp), so that documents do not interleave.
void write_shared_report(int fd, std::string_view base, const std::optional<BacktraceOrigin>& origin,
                         const CapturedBacktrace& backtrace);

}  // namespace fault::backtrace_detail
