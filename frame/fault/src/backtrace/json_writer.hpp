#pragma once
// The backtrace document, written as pretty-printed JSON straight to a file descriptor: every
// piece goes out with its own write, so what was written before a failure stays written.

#include <cstdint>
#include <optional>
#include <string_view>

#include "captured.hpp"
#include "fault/backtrace.hpp"
#include "report_pieces.hpp"

namespace fault::backtrace_detail {

// Writes bytes to fd in full, retrying short and interrupted writes.
std::optional<OutputError> write_all(int fd, std::string_view bytes) noexcept;

// A streaming JSON writer with two-space indentation. Each call returns false once writing
// has failed; the first failure is kept and nothing more is written.
class JsonWriter {
public:
    explicit JsonWriter(int fd) noexcept : fd_(fd) {}

    bool begin_object() noexcept { return open('{'); }
    bool end_object() noexcept { return close('}'); }
    bool begin_array() noexcept { return open('['); }
    bool end_array() noexcept { return close(']'); }

    // Starts an object member: the separator, the indentation, the name and ": ".
    bool key(std::string_view name) noexcept;
    // Starts an array element: the separator and the indentation.
    bool element() noexcept;

    bool null() noexcept { return put("null"); }
    bool number(std::uint64_t value) noexcept;
    // A string of UTF-8 text, escaped; bytes that are not UTF-8 stop writing before anything
    // of the string is written.
    bool path(std::string_view bytes) noexcept;
    // An array with one number per byte.
    bool byte_array(std::string_view bytes) noexcept;

    const std::optional<OutputError>& error() const noexcept { return error_; }

private:
    static constexpr int max_depth = 16;

    bool put(std::string_view bytes) noexcept;
    bool open(char bracket) noexcept;
    bool close(char bracket) noexcept;
    bool separate() noexcept;
    bool fail(OutputError error) noexcept;

    int fd_;
    int depth_ = 0;
    bool has_value_[max_depth] = {};
    std::optional<OutputError> error_;
};

// Writes the whole document; returns why writing stopped, or nothing when it was complete.
std::optional<OutputError> write_backtrace_document(int fd, const std::optional<BacktraceOrigin>& origin,
                                                    const CapturedBacktrace& backtrace) noexcept;

}  // namespace fault::backtrace_detail
