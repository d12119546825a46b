#pragma once
#include <optional>

#include "captured.hpp"
#include "fault/backtrace.hpp"

namespace fault::backtrace_detail {

// Writes the document to fd; a failure stops writing and is reported at LOG.
void write_report(int fd, const std::optional<BacktraceOrigin>& origin, const CapturedBacktrace& backtrace);

}  // namespace fault::backtrace_detail
