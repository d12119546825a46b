#pragma once
// Where a backtrace report goes: a fresh file under the data directory's backtrace directory,
// or standard error when that directory or file cannot be made, or nowhere once a limit is
// reached (report_limits.hpp). The file's name and the report id are built from the process id,
// the thread id and a per-thread counter.
//
// The reports that name the directory or the file ("Writing backtrace to ...", and the failures
// to make either) are made at LOG in the server log only: a path under the data directory is
// the server's own, and the role whose fault caused the report may not know it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fault/error_context.hpp"
#include "host/label.hpp"

namespace fault::backtrace_detail {

// The base directory when the server has no data directory.
inline constexpr char default_base_directory[] = "/tmp/" FRAME_INTERFACE_PREFIX "/";

// The base directory of this server's reports: its data directory, or default_base_directory
// when it has none.
std::string_view server_base_directory() noexcept;

// The base directory joined with "backtrace": a "/" between them unless the base is empty or
// already ends with one.
std::string report_directory(std::string_view base);

// Creates directory with every missing parent (mode 0777 before the umask). Returns 0, or the
// errno value of the step that failed; an existing directory counts as success.
int create_directories(const std::string& directory);

// directory + "/backtrace-" + pid + "-" + tid + "-" + counter.
std::string report_file_name(std::string_view directory, pid_t pid, pid_t tid, std::uint64_t counter);

// Creates the report file anew (write-only, close-on-exec, mode 0666 before the umask). Nothing
// that is already at the name is opened: a file, a symbolic link, a FIFO or a directory there
// gives -EEXIST at once, without blocking, and stays as it is. Returns the descriptor of a
// regular file, or -errno.
int open_report_file(const std::string& name) noexcept;

// The counter part of the next report file name of the calling thread, and the step of it.
std::uint64_t peek_report_counter() noexcept;
std::uint64_t take_report_counter() noexcept;

// counter << 44 | tid << 22 | pid, the ids widened with their sign.
constexpr std::uint64_t report_id(pid_t pid, pid_t tid, std::uint64_t counter) noexcept {
    const auto wide_pid = static_cast<std::uint64_t>(static_cast<std::int64_t>(pid));
    const auto wide_tid = static_cast<std::uint64_t>(static_cast<std::int64_t>(tid));
    return counter << 44 | wide_tid << 22 | wide_pid;
}

// The kernel's id of the calling thread.
pid_t current_thread_id() noexcept;

// The sink of one report: a file it owns, or standard error, which it only borrows, or none when
// the report is dropped. A file is written under the directory's lock, which the sink keeps
// until it is released: others count the directory's bytes only when the report is whole, and a
// purge never removes a report that is being written.
class ReportSink {
public:
    ReportSink() noexcept = default;
    static ReportSink dropped() noexcept { return ReportSink(-1, 0, false); }
    ReportSink(int fd, std::uint64_t id, int lock_fd = -1) noexcept : ReportSink(fd, id, true) {
        lock_fd_ = lock_fd;
    }
    ReportSink(ReportSink&& other) noexcept { swap(other); }
    ReportSink& operator=(ReportSink&& other) noexcept {
        ReportSink gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~ReportSink() { release(); }

    int fd() const noexcept { return fd_; }
    bool is_dropped() const noexcept { return fd_ < 0; }
    // Whether the report goes to a file of its own rather than to standard error.
    bool owns_file() const noexcept { return owned_; }
    // The report id; 0 when the report goes to standard error.
    std::uint64_t id() const noexcept { return id_; }
    // Closes an owned file, then gives up the directory's lock; standard error stays open.
    void release() noexcept;

private:
    ReportSink(int fd, std::uint64_t id, bool owned) noexcept : fd_(fd), owned_(owned), id_(id) {}
    void swap(ReportSink& other) noexcept;
    int fd_ = 2;
    bool owned_ = false;
    std::uint64_t id_ = 0;
    int lock_fd_ = -1;  // the locked report directory, while a file is written
};

// Makes the report directory under base and the report file in it, with the LOG reports of
// each outcome; falls back to standard error; drops the report beyond a limit of the directory
// or when the directory stayed locked (the process's own limit is checked before, by the caller). The file
// takes the thread's next counter value whose name is free: the counter steps past every name that something
// else holds.
ReportSink open_report_sink(std::string_view base);

}  // namespace fault::backtrace_detail
