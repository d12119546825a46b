/*
 * Turns paths and errors into text for log messages, as write_piece overloads that write_pieces
 * can mix with plain strings and numbers. The OutputError overload hands system errors on to the
 * OsError one. False from the output stops a piece at once and goes back to the caller.
 */
#include "report_pieces.hpp"

#include <cstring>

#include "host/utf8.hpp"

namespace fault::backtrace_detail {

// For the bytes "a", 0xFF, "b" the first pass writes "a" and U+FFFD and drops two bytes; the
// second finds "b" valid and writes it.
bool write_piece(frame::ReportText& out, const PathText& path) {
    std::string_view rest = path.bytes;
    while (!rest.empty()) {
        const std::optional<frame::Utf8Error> invalid = frame::validate_utf8(rest);
        if (!invalid) return out.put(rest);
        if (!out.put(rest.substr(0, invalid->valid_up_to)) || !out.put("\xEF\xBF\xBD")) return false;
        // A sequence cut short by the end is replaced as one.
        const std::size_t skipped =
            invalid->error_len ? *invalid->error_len : rest.size() - invalid->valid_up_to;
        rest.remove_prefix(invalid->valid_up_to + skipped);
    }
    return true;
}

bool write_piece(frame::ReportText& out, const OsError& error) {
    char buffer[256];
    // The GNU strerror_r: the text may be a constant rather than the buffer.
    const char* text = strerror_r(error.code, buffer, sizeof buffer);
    return frame::write_pieces(out, text, " (os error ", error.code, ")");
}

bool write_piece(frame::ReportText& out, const OutputError& error) {
    switch (error.kind) {
        case OutputError::os: return write_piece(out, OsError{error.code});
        case OutputError::write_zero: return out.put("failed to write whole buffer");
        case OutputError::invalid_path: return out.put("path contains invalid UTF-8 characters");
    }
    return false;
}

}  // namespace fault::backtrace_detail
