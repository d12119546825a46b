#pragma once
// The report facade: every report the library makes goes through here. A message is formatted
// only after the server has said that it will make the report.

#include <cstdint>
#include <cstdlib>

#include "host/label.hpp"
#include "host/report_text.hpp"
#include "host/server.hpp"
#include "host/source_location.hpp"

namespace frame {

// A report's origin: a constant text that the server shows as the report's file name.
struct Origin {
    const char* text;
    std::uint64_t length;  // bytes including the NUL
};

// The origin of the fault handling's own reports.
inline constexpr Origin origin_panic_handler{FRAME_INTERFACE_PREFIX "_panic_handler",
                                             sizeof FRAME_INTERFACE_PREFIX "_panic_handler"};

// The origin of the reports that the generic layers make on a module's behalf: the module's
// extension name, set by its registration before anything else runs; the label until then.
extern Origin module_origin;

// Where a report is made: its origin and the reporting site's own source line.
struct Site {
    Origin origin;
    std::uint32_t line;
    // Implicit, so that a call site names just the origin and its line comes along.
    Site(Origin o, frame::SourceLocation where = frame::SourceLocation::current()) noexcept
        : origin(o), line(where.line()) {}
};

// A started report; origin is null when the server declined it and nothing may follow.
struct PendingReport {
    const char* origin;
    std::uint64_t origin_length;
    std::uint32_t line;
};

PendingReport report_start(int level, Site site) noexcept;

// Completes a started report. A host error jump out of it becomes a RaisedError of kind rethrow.
void report_finish(const PendingReport& report);

// The message as a text the caller owns (free()), or null when it could not be formatted.
template <class... Pieces>
char* format_report_text_as(ReportText::Escaping escaping, const Pieces&... pieces) {
    ReportText text(escaping);
    if (!write_pieces(text, pieces...)) return nullptr;
    return text.release();
}

template <class... Pieces>
char* format_report_text(const Pieces&... pieces) {
    return format_report_text_as(ReportText::Escaping::for_host, pieces...);
}

// Gives the started report its SQLSTATE and, unless hint is null, a constant hint. A host error
// jump out of it continues as a RaisedError of kind rethrow.
void set_report_code_and_hint(int sqlstate, const char* hint);

// Hands a formatted message (or null for the fallback text) to the started report and
// releases it; a host error jump out of errmsg releases it too and continues as a RaisedError.
void set_report_message(char* text);

template <class... Pieces>
void report_message(const Pieces&... pieces) {
    set_report_message(format_report_text(pieces...));
}

// False only when the server certainly declines a report of this level: below LOG, and below
// both the server log's and the client's lowest level. Read from the two settings without a
// call; errstart decides every report this lets through.
inline bool report_may_be_made(int level) noexcept {
    return level >= level_log || level >= log_min_messages || level >= client_min_messages;
}

template <class... Pieces>
[[gnu::noinline]] void emit_report_via_errstart(int level, Site site, const Pieces&... pieces) {
    const PendingReport report = report_start(level, site);
    if (report.origin == nullptr) return;
    report_message(pieces...);
    report_finish(report);
}

// One whole report below ERROR. A report nobody asked for costs two loads and two comparisons
// where it is made: hot paths keep their progress reports.
template <class... Pieces>
inline void emit_report(int level, Site site, const Pieces&... pieces) {
    if (report_may_be_made(level)) emit_report_via_errstart(level, site, pieces...);
}

}  // namespace frame
