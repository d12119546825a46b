// The streaming JSON writer. Our own rather than a library: the report's exact layout is fixed,
// and every piece goes out with its own write(2), with nothing buffered or allocated, so that
// whatever was written before a failure stays in the file.

#include "json_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/utf8.hpp"

namespace fault::backtrace_detail {

std::optional<OutputError> write_all(int fd, std::string_view bytes) noexcept {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return OutputError{OutputError::os, errno};
        }
        if (written == 0) return OutputError{OutputError::write_zero};
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

bool JsonWriter::fail(OutputError error) noexcept {
    if (!error_) error_ = error;
    return false;
}

bool JsonWriter::put(std::string_view bytes) noexcept {
    if (error_) return false;
    if (const auto error = write_all(fd_, bytes)) return fail(*error);
    return true;
}

bool JsonWriter::open(char bracket) noexcept {
    // The document nests seven levels deep at most.
    if (depth_ + 1 >= max_depth) return fail(OutputError{OutputError::os, EOVERFLOW});
    if (!put(std::string_view(&bracket, 1))) return false;
    has_value_[++depth_] = false;
    return true;
}

bool JsonWriter::close(char bracket) noexcept {
    const bool had_value = has_value_[depth_--];
    if (had_value && !separate()) return false;
    return put(std::string_view(&bracket, 1));
}

// A line break and the indentation of the current depth.
bool JsonWriter::separate() noexcept {
    static constexpr char line[] = "\n                                ";
    static_assert(sizeof line - 2 >= 2 * max_depth);
    return put(std::string_view(line, 1 + 2 * static_cast<std::size_t>(depth_)));
}

bool JsonWriter::element() noexcept {
    if (has_value_[depth_] && !put(",")) return false;
    has_value_[depth_] = true;
    return separate();
}

bool JsonWriter::key(std::string_view name) noexcept {
    // Member names are the writer's own ASCII words: nothing in them needs escaping.
    return element() && put("\"") && put(name) && put("\": ");
}

bool JsonWriter::number(std::uint64_t value) noexcept {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool JsonWriter::path(std::string_view bytes) noexcept {
    if (error_) return false;
    if (frame::validate_utf8(bytes)) return fail(OutputError{OutputError::invalid_path});
    if (!put("\"")) return false;
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run of bytes written unchanged
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        char escaped[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t length = 2;
        switch (byte) {
            case '"': escaped[1] = '"'; break;
            case '\\': escaped[1] = '\\'; break;
            case '\b': escaped[1] = 'b'; break;
            case '\t': escaped[1] = 't'; break;
            case '\n': escaped[1] = 'n'; break;
            case '\f': escaped[1] = 'f'; break;
            case '\r': escaped[1] = 'r'; break;
            default:
                if (byte >= 0x20) continue;
                std::memcpy(escaped + 1, "u00", 3);
                escaped[4] = hex[byte >> 4];
                escaped[5] = hex[byte & 15];
                length = 6;
        }
        if (i > plain && !put(bytes.substr(plain, i - plain))) return false;
        if (!put(std::string_view(escaped, length))) return false;
        plain = i + 1;
    }
    if (bytes.size() > plain && !put(bytes.substr(plain))) return false;
    return put("\"");
}

bool JsonWriter::byte_array(std::string_view bytes) noexcept {
    if (!begin_array()) return false;
    for (const char byte : bytes) {
        if (!element() || !number(static_cast<unsigned char>(byte))) return false;
    }
    return end_array();
}

namespace {

template <class T>
bool optional_number(JsonWriter& out, const std::optional<T>& value) {
    return value ? out.number(*value) : out.null();
}

bool write_symbol(JsonWriter& out, const Symbol& symbol) {
    return out.begin_object() && out.key("name") &&
           (symbol.name ? out.byte_array(*symbol.name) : out.null()) && out.key("addr") &&
           optional_number(out, symbol.addr) && out.key("filename") &&
           (symbol.filename ? out.path(*symbol.filename) : out.null()) && out.key("lineno") &&
           optional_number(out, symbol.lineno) && out.key("colno") && optional_number(out, symbol.colno) &&
           out.end_object();
}

bool write_frame(JsonWriter& out, const Frame& frame) {
    if (!(out.begin_object() && out.key("ip") && out.number(frame.ip) && out.key("symbol_address") &&
          out.number(frame.symbol_address) && out.key("module_base_address") && out.null() &&
          out.key("symbols") && out.begin_array())) {
        return false;
    }
    for (const Symbol& symbol : frame.symbols) {
        if (!out.element() || !write_symbol(out, symbol)) return false;
    }
    return out.end_array() && out.end_object();
}

bool write_document(JsonWriter& out, const std::optional<BacktraceOrigin>& origin,
                    const CapturedBacktrace& backtrace) {
    if (!(out.begin_object() && out.key("origin"))) return false;
    if (origin) {
        if (!(out.begin_object() && out.key("file") &&
              out.path(origin->file != nullptr ? origin->file : "") && out.key("line") &&
              out.number(origin->line) && out.end_object())) {
            return false;
        }
    } else if (!out.null()) {
        return false;
    }
    if (!(out.key("backtrace") && out.begin_object() && out.key("frames") && out.begin_array())) {
        return false;
    }
    for (const Frame& frame : backtrace.frames) {
        if (!out.element() || !write_frame(out, frame)) return false;
    }
    return out.end_array() && out.key("actual_start_index") && out.number(backtrace.start_index) &&
           out.end_object() && out.end_object();
}

}  // namespace

std::optional<OutputError> write_backtrace_document(int fd, const std::optional<BacktraceOrigin>& origin,
                                                    const CapturedBacktrace& backtrace) noexcept {
    JsonWriter out(fd);
    write_document(out, origin, backtrace);
    return out.error();
}

}  // namespace fault::backtrace_detail
