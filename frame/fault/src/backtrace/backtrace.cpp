#include "fault/backtrace.hpp"

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "capture.hpp"
#include "fault/backtrace_setting.hpp"
#include "fault/error_context.hpp"
#include "host/entry.hpp"
#include "host/interrupts.hpp"
#include "host/label.hpp"
#include "host/raised_error.hpp"
#include "host/report.hpp"
#include "json_writer.hpp"
#include "origin.hpp"
#include "report_limits.hpp"
#include "report_pieces.hpp"
#include "report_sink.hpp"
#include "report_writer.hpp"

namespace fault {

namespace backtrace_detail {

namespace {

constexpr bool is_lower_case(std::string_view text) {
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}
static_assert(is_lower_case(FRAME_LABEL), "the output failure message names the label in lower case");

constexpr char output_failure[] = "Unable to output " FRAME_LABEL " backtrace: ";

// Failed authentication (28000, 28P01) and a database that does not exist (3D000), packed.
constexpr int excluded_sqlstates[] = {514, 16908802, 1283};

bool is_excluded(int sqlstate) noexcept {
    for (const int excluded : excluded_sqlstates) {
        if (sqlstate == excluded) return true;
    }
    return false;
}

// A failure's text in a fixed buffer, cut at its size, so that keeping it allocates nothing.
class FailureText {
public:
    void set(std::string_view text) noexcept {
        size_ = text.copy(text_, sizeof text_);
        set_ = true;
    }
    bool is_set() const noexcept { return set_; }
    std::string_view view() const noexcept { return {text_, size_}; }

private:
    char text_[512];
    std::size_t size_ = 0;
    bool set_ = false;
};

}  // namespace

void write_report(int fd, const std::optional<BacktraceOrigin>& origin, const CapturedBacktrace& backtrace) {
    if (const auto error = write_backtrace_document(fd, origin, backtrace)) {
        frame::emit_report(frame::level_log, origin_backtrace, output_failure, *error);
    }
}

void write_shared_report(int fd, std::string_view base, const std::optional<BacktraceOrigin>& origin,
                         const CapturedBacktrace& backtrace) {
    std::optional<OutputError> error;
    {
        // One write of the whole document is whole among the server's own lines in a log file;
        // the lock keeps the documents of processes apart where writes are not (a pipe).
        const DirectoryLock lock{std::string(base)};
        error = write_whole_backtrace_document(fd, origin, backtrace);
    }
    if (error) frame::emit_report(frame::level_log, origin_backtrace, output_failure, *error);
}

}  // namespace backtrace_detail

std::uint64_t generate_backtrace(int sqlstate, std::optional<BacktraceOrigin> origin) {
    using namespace backtrace_detail;
    if (!backtrace_enabled() || is_excluded(sqlstate)) return 0;
    // A cancel, timeout or termination waits until the report is complete, so that no report
    // file is left empty or cut short by one; the lock wait gives way to them, and the report's
    // size is bounded (report_limits.hpp).
    const frame::InterruptHoldoff holdoff;
    ReportSink sink;
    // What went wrong, copied out of the handler: the server is told only after it has ended.
    FailureText failure;
    try {
        if (process_limit_reached()) {
            report_dropped(Limit::process);
            return 0;
        }
        // Captured and resolved before the file is made: the directory's lock, which the sink
        // keeps while the file is written, never waits for the symbolizer.
        const CapturedBacktrace backtrace = capture_backtrace();
        const std::string_view base = server_base_directory();
        sink = open_report_sink(base);
        if (sink.is_dropped()) return 0;
        if (sink.owns_file()) {
            write_report(sink.fd(), origin, backtrace);
        } else {
            write_shared_report(sink.fd(), base, origin, backtrace);
        }
    } catch (const frame::RaisedError&) {
        throw;
    } catch (const std::bad_alloc&) {
        failure.set("out of memory");
    } catch (const std::exception& error) {
        failure.set(error.what());
    }
    if (failure.is_set()) {
        frame::emit_report(frame::level_log, origin_backtrace, output_failure, failure.view());
    }
    sink.release();
    return sink.id();
}

}  // namespace fault

extern "C" std::uint64_t zub_generate_backtrace(int sqlstate) {
    return frame::run_entry([sqlstate] { return fault::generate_backtrace(sqlstate, std::nullopt); });
}
