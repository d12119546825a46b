#pragma once
// The fixed limits that keep backtrace reports from filling the disk, whichever role raises the
// faults (docs/backtraces.md, "Limits"):
//
// - a process writes at most max_reports_per_process reports, to files or, when no file can be
//   made, to standard error;
// - no report file is made in a report directory that holds max_files_in_directory files (of any
//   name) already, or whose files take so many bytes that one more report could bring them past
//   max_directory_bytes. Processes count and create under an exclusive lock on the directory, so
//   together they never go past it;
// - a report holds at most max_inner_frames innermost and max_outer_frames outermost frames of
//   its stack, with one frame between them that says how many were left out, and at most
//   max_report_bytes in all: beyond that, more frames next to the cut are left out.
//
// Beyond a limit a report is dropped: nothing is written anywhere and the per-thread counter
// does not step. The first drop of a process says so, and which limit was reached, in one line
// of the server log; the client sees nothing of it. A report is dropped too when the directory
// lock stays held past its bounded wait (DirectoryLock), with one line for each such report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fault::backtrace_detail {

inline constexpr std::uint32_t max_reports_per_process = 200;
inline constexpr std::size_t max_files_in_directory = 2000;
inline constexpr std::uint64_t max_directory_bytes = 256 << 20;
inline constexpr std::size_t max_report_bytes = 1 << 20;
inline constexpr std::size_t max_inner_frames = 240;
inline constexpr std::size_t max_outer_frames = 16;

enum class Limit { process, directory, directory_bytes };

bool process_limit_reached() noexcept;
// Counts one report of the process, written to a file or to standard error.
void count_process_report() noexcept;

// Reports the drop at LOG in the server log only, the first time in the process.
void report_dropped(Limit limit);

// How long a process waits in all for a directory lock that another holds.
inline constexpr int lock_wait_ms = 1000;

// The report directory held open under an exclusive lock (flock) while a process counts its
// files and creates one. The lock is tried without blocking and tried again every few
// milliseconds for at most lock_wait_ms in all; the wait gives way at once to a pending cancel,
// statement timeout or termination request, which the server then serves as usual. Where the
// file system has no locks, counting goes on without one.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory) noexcept;
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // 0, or the errno value of opening the directory.
    int error() const noexcept { return fd_ < 0 ? -fd_ : 0; }
    // Whether another holder kept the lock through the whole wait, or the wait gave way to an
    // interrupt: the directory is open but not locked, and nothing may be counted or created.
    bool held() const noexcept { return held_; }
    // Whether the directory holds max_files_in_directory entries or more, or files that leave
    // less than max_report_bytes below max_directory_bytes; true when they cannot be counted.
    bool full() const noexcept { return limit_reached().has_value(); }
    // Which of the directory's limits full() found reached.
    std::optional<Limit> limit_reached() const noexcept;
    // Hands the locked directory's descriptor over to the caller, who keeps the lock until it
    // closes it; the lock no longer closes it.
    int release() noexcept;

private:
    int fd_;
    bool held_ = false;
};

// Reports at LOG in the server log only that one report was dropped because the directory lock
// stayed held.
void report_lock_held();

}  // namespace fault::backtrace_detail
