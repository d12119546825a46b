/*
 * Chooses where one report goes and hands back a sink that owns what must be closed afterwards.
 * open_report_sink makes the directory, then make_report_file locks it, checks its limits and
 * tries names until one is free. The outcome travels in a MadeFile, so failures are logged once
 * the lock is gone. A file that was made carries the lock on into the sink, and release() closes
 * the file before the lock.
 */
#include "report_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <utility>

#include "fault/error_context.hpp"
#include "host/report.hpp"
#include "host/server.hpp"
#include "origin.hpp"
#include "report_limits.hpp"
#include "report_pieces.hpp"

namespace fault::backtrace_detail {

namespace {

// Each thread starts at 0; the thread id in the file name keeps equal counters of two threads
// apart.
thread_local std::atomic<std::uint64_t> report_counter{0};

bool is_directory(const std::string& path) noexcept {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The parent of path, or nothing for a path without one ("/", "", "name").
bool parent_of(const std::string& path, std::string& parent) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // The search starts before the trailing slashes: for "/a/b//" end is 4, the slash found is at
    // 2 and the parent is "/a".
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0 || slash == std::string::npos) return false;
    std::size_t cut = slash;
    while (cut > 0 && path[cut - 1] == '/') --cut;
    // A cut of 0 means that the parent is the root, so its one slash is kept: "/a" gives "/".
    parent.assign(path, 0, cut == 0 ? 1 : cut);
    return true;
}

void append_number(std::string& text, long long value) {
    // A 64-bit value takes at most 20 characters with its sign, so to_chars cannot run out of
    // room. It writes no terminating zero, hence the append up to end.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace

std::string_view server_base_directory() noexcept {
    return DataDir != nullptr ? DataDir : default_base_directory;
}

std::string report_directory(std::string_view base) {
    std::string directory(base);
    if (!directory.empty() && directory.back() != '/') directory += '/';
    directory += "backtrace";
    return directory;
}

int create_directories(const std::string& directory) {
    if (directory.empty()) return 0;
    if (::mkdir(directory.c_str(), 0777) == 0) return 0;
    int error = errno;
    // Only ENOENT points to a missing parent. With any other error the path may still be a
    // directory, such as one that existed before.
    if (error != ENOENT) return is_directory(directory) ? 0 : error;
    std::string parent;
    if (!parent_of(directory, parent)) return error;
    // Goes up until a parent exists or can be made, then makes the missing levels on the way back.
    if (const int parent_error = create_directories(parent); parent_error != 0) {
        return parent_error;
    }
    if (::mkdir(directory.c_str(), 0777) == 0) return 0;
    error = errno;
    // Another process may have made the directory since the first try, which is success as well.
    return is_directory(directory) ? 0 : error;
}

std::string report_file_name(std::string_view directory, pid_t pid, pid_t tid, std::uint64_t counter) {
    std::string name(directory);
    name += "/backtrace-";
    append_number(name, pid);
    name += '-';
    append_number(name, tid);
    name += '-';
    // Not append_number, which takes a signed value: a counter above the long long range would
    // come out negative.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
    name.append(digits, end);
    return name;
}

int open_report_file(const std::string& name) noexcept {
    // O_EXCL with O_CREAT makes the open fail on a name that exists, even a dangling symbolic
    // link, so no other file is ever written to.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (;;) {
        const int fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
        ::close(fd);
        // Answered like a taken name, so that make_report_file moves on to the next counter value.
        return -EEXIST;
    }
}

std::uint64_t peek_report_counter() noexcept { return report_counter.load(std::memory_order_relaxed); }

std::uint64_t take_report_counter() noexcept {
    // Returns the value before the step, the same one that peek_report_counter() showed.
    return report_counter.fetch_add(1, std::memory_order_relaxed);
}

pid_t current_thread_id() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void ReportSink::release() noexcept {
    if (owned_) ::close(fd_);
    // A released file sink then points at standard error without owning it, while a dropped one
    // keeps its -1. A second call closes nothing.
    if (fd_ >= 0) fd_ = 2;
    owned_ = false;
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
}

void ReportSink::swap(ReportSink& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(owned_, other.owned_);
    std::swap(id_, other.id_);
    // The lock descriptor must move together with the file: left behind, it would be closed with
    // the other sink while this one is still writing.
    std::swap(lock_fd_, other.lock_fd_);
}

namespace {

ReportSink to_standard_error() noexcept {
    // Reports that fall back to standard error use up the process limit too.
    count_process_report();
    return ReportSink();
}

void report_unusable_directory(const std::string& directory, int error) {
    frame::emit_report(frame::level_log_server_only, origin_backtrace, "Unable to create directory ",
                       PathText{directory}, " for backtrace output: ", OsError{error},
                       "\nfalling back to stderr");
}

// What became of the report file, decided under the directory's lock; reported after it.
struct MadeFile {
    int directory_error = 0;  // the directory could not be opened
    bool lock_held = false;   // another kept the directory locked through the whole wait
    std::optional<Limit> directory_full;
    std::uint64_t counter = 0;
    std::string name;
    // The initial -1 also stays when an earlier field ended the attempt, and would then read as an
    // errno value; those fields must be looked at first.
    int fd = -1;       // or -errno when the file could not be made
    int lock_fd = -1;  // the locked directory, handed over with a file that was made
};

MadeFile make_report_file(const std::string& directory, pid_t pid, pid_t tid) {
    MadeFile made;
    DirectoryLock lock(directory);
    made.directory_error = lock.error();
    if (made.directory_error != 0) return made;
    made.lock_held = lock.held();
    if (made.lock_held) return made;
    made.directory_full = lock.limit_reached();
    if (made.directory_full) return made;
    // Names taken by anything (an earlier process with the same id, a planted file) are passed
    // over; the directory holds fewer than max_files_in_directory entries, so one is free.
    for (std::size_t tries = 0; tries <= max_files_in_directory; ++tries) {
        made.counter = take_report_counter();
        made.name = report_file_name(directory, pid, tid, made.counter);
        made.fd = open_report_file(made.name);
        // Only a taken name is worth another try. Any other error, or -EEXIST after the last try,
        // goes to the caller, which falls back to standard error.
        if (made.fd != -EEXIST) break;
    }
    // Without a file the lock stays with the local object and is released on return.
    if (made.fd >= 0) made.lock_fd = lock.release();
    return made;
}

}  // namespace

ReportSink open_report_sink(std::string_view base) {
    const std::string directory = report_directory(base);
    if (const int error = create_directories(directory); error != 0) {
        report_unusable_directory(directory, error);
        return to_standard_error();
    }
    const pid_t pid = ::getpid();
    const pid_t tid = current_thread_id();
    const MadeFile made = make_report_file(directory, pid, tid);
    if (made.directory_error != 0) {
        report_unusable_directory(directory, made.directory_error);
        return to_standard_error();
    }
    if (made.lock_held) {
        report_lock_held();
        return ReportSink::dropped();
    }
    if (made.directory_full) {
        report_dropped(*made.directory_full);
        return ReportSink::dropped();
    }
    if (made.fd < 0) {
        frame::emit_report(frame::level_log_server_only, origin_backtrace,
                           "Unable to create backtrace output file ", PathText{made.name}, ": ",
                           OsError{-made.fd}, "\nfalling back to stderr");
        return to_standard_error();
    }
    // The sink takes both descriptors before anything is logged, so leaving the function early
    // from here on still closes them.
    ReportSink sink(made.fd, report_id(pid, tid, made.counter), made.lock_fd);
    count_process_report();
    frame::emit_report(frame::level_log_server_only, origin_backtrace, "Writing backtrace to ",
                       PathText{made.name});
    return sink;
}

}  // namespace fault::backtrace_detail
