#pragma once
// The backtrace report files of the report directory, for an operator who cannot reach the
// directory: listed, read and removed by their names alone.
//
// Only a regular file whose name is exactly one the report writer makes counts as a report. A
// name is taken apart before anything is opened, and every file is reached from the directory
// without following a symbolic link and without waiting on a FIFO or device: anything else in
// the directory is left out and left alone.
//
// Each of them serves a pending interrupt between entries and between the pieces it reads
// (frame::check_for_interrupts): a cancel leaves as the host's error, past what is live here.

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/report_text.hpp"

namespace fault {

// The parts of a report file name, "backtrace-PID-TID-N".
struct ReportName {
    std::int32_t pid;
    std::int32_t tid;
    std::int64_t counter;
};

// The parts of name when it is one that the writer makes: each number in decimal digits, without
// a sign or leading zeros ("0" itself is one), the process and thread ids within pid_t and the
// counter within a signed 64-bit number. Nothing for any other name.
std::optional<ReportName> parse_report_name(std::string_view name) noexcept;

// The report directory of this server, where the writer puts its files.
std::string server_report_directory();

// An error the operating system reported, shown as the writer's own log lines show one: its
// description, then " (os error N)".
struct SystemError {
    int code;
};
bool write_piece(frame::ReportText& out, const SystemError& error);

struct ReportFile {
    std::string name;
    ReportName parts;
    std::int64_t size;
    timespec modified;
};

struct ReportListing {
    int error = 0;  // the errno value of opening or reading the directory
    std::vector<ReportFile> files;
};

// The reports in directory, newest first (by modification time, then by name parts). A directory
// that does not exist holds none.
ReportListing list_report_files(const std::string& directory);

// Reports are read whole, up to this size.
inline constexpr std::size_t max_report_read_size = std::size_t{16} << 20;

struct ReportRead {
    enum Status { ok, not_a_report_name, missing, not_a_regular_file, too_large, os_error };
    Status status = ok;
    int error = 0;  // the errno value for os_error
    std::string text;
};

// The whole text of the report name in directory, of at most limit bytes.
ReportRead read_report_file(const std::string& directory, std::string_view name,
                            std::size_t limit = max_report_read_size);

struct PurgeOutcome {
    int error = 0;  // the errno value of the step that failed; the removals before it stand
    std::int64_t removed = 0;
    // The lock stayed held by another through the writers' bounded wait, or the wait gave way
    // to an interrupt: nothing was removed.
    bool locked_out = false;
};

// Removes every report in directory last modified at or before cutoff (with no cutoff, every
// report, whatever its time, one dated ahead of the clock too), under the lock the writers count
// and create under, waited for as they wait. A directory that does not exist holds none.
PurgeOutcome purge_report_files(const std::string& directory, const std::optional<timespec>& cutoff);

}  // namespace fault
