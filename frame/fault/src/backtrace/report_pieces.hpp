#pragma once
// Message pieces of the backtrace writer's LOG reports.

#include <string_view>

#include "host/report_text.hpp"

namespace fault::backtrace_detail {

// A path shown as text: each invalid UTF-8 sequence becomes U+FFFD.
struct PathText {
    std::string_view bytes;
};

// An error the operating system reported: its description, then " (os error N)".
struct OsError {
    int code;
};

// Why writing the document stopped.
struct OutputError {
    enum Kind { os, write_zero, invalid_path };
    Kind kind;
    int code = 0;  // the errno value for os
};

bool write_piece(frame::ReportText& out, const PathText& path);
bool write_piece(frame::ReportText& out, const OsError& error);
bool write_piece(frame::ReportText& out, const OutputError& error);

}  // namespace fault::backtrace_detail
