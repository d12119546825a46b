#pragma once
// The backtrace document, written as pretty-printed JSON straight to a file descriptor: every
// piece goes out with its own write, so what was written before a failure stays written. A
// piece is a value (a number, a run of a string, a bracket), or the punctuation between values
// with the member name that follows it (",\n      \"ip\": ").

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "captured.hpp"
#include "fault/backtrace.hpp"
#include "report_pieces.hpp"

namespace fault::backtrace_detail {

// Writes bytes to fd in full, retrying short and interrupted writes.
std::optional<OutputError> write_all(int fd, std::string_view bytes) noexcept;

// A streaming JSON writer with two-space indentation. Each call returns false once writing
// has failed; the first failure is kept and nothing more is written. It writes to a file
// descriptor, a piece a write, or into a buffer of fixed size, or only counts the bytes.
class JsonWriter {
public:
    explicit JsonWriter(int fd) noexcept : fd_(fd) {}
    JsonWriter(char* buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {}
    static JsonWriter counting() noexcept { return JsonWriter(-1); }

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
    // The bytes written (or counted) so far.
    std::size_t written() const noexcept { return written_; }

private:
    static constexpr int max_depth = 16;
    static constexpr std::size_t max_member_name = 32;

    bool put(std::string_view bytes) noexcept;
    bool open(char bracket) noexcept;
    bool close(char bracket) noexcept;
    bool separate(bool comma, std::initializer_list<std::string_view> then) noexcept;
    bool fail(OutputError error) noexcept;

    int fd_ = -1;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;
    int depth_ = 0;
    bool has_value_[max_depth] = {};
    std::optional<OutputError> error_;
};

// Which frames a document holds: frames [0, inner) and [outer_from, end) of the backtrace, and
// between them, when left_out is not 0, one frame that says how many were left out. It has the
// layout of every frame (ip and symbol_address 0, one symbol whose name is the text
// "<N frames left out>"), so that a reader that does not know it still reads the document.
struct FrameSelection {
    std::size_t inner = 0;
    std::size_t outer_from = 0;
    std::size_t left_out = 0;
};

// The frames that keep the document within max_bytes: what the capture kept, less the innermost
// frames' outermost ones (then the outermost frames' innermost ones) as far as needed; bytes is
// what the document then takes.
FrameSelection select_frames(const std::optional<BacktraceOrigin>& origin, const CapturedBacktrace& backtrace,
                             std::size_t max_bytes, std::size_t& bytes) noexcept;

// Writes the whole document, within max_report_bytes, a piece a write; returns why writing
// stopped, or nothing when it was complete.
std::optional<OutputError> write_backtrace_document(int fd, const std::optional<BacktraceOrigin>& origin,
                                                    const CapturedBacktrace& backtrace) noexcept;

// The same document built in memory first and written with one write(2) where it can be, so that
// writers sharing fd (standard error) do not interleave; streamed when no memory can be had.
std::optional<OutputError> write_whole_backtrace_document(int fd,
                                                          const std::optional<BacktraceOrigin>& origin,
                                                          const CapturedBacktrace& backtrace) noexcept;

}  // namespace fault::backtrace_detail
