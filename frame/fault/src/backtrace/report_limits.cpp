/*
 * Counts the reports of this process and decides whether one more fits in the report directory.
 * The process total and the once-only flag for the drop message are shared by the whole process.
 * The directory limits are counted afresh each time from the directory's entries, under a flock
 * that DirectoryLock takes in its constructor. A caller checks error() and held() first, then
 * limit_reached(), and on success takes the descriptor with release() so that the lock outlives
 * the object.
 */
#include "report_limits.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/interrupts.hpp"
#include "host/report.hpp"
#include "host/server.hpp"
#include "origin.hpp"

namespace fault::backtrace_detail {

namespace {

std::atomic<std::uint32_t> process_reports{0};
// One flag serves every limit: once a drop for one limit has been logged, a later drop for another
// stays silent.
std::atomic<bool> drop_reported{false};

bool is_dot_entry(const char* name) noexcept {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

constexpr long lock_retry_ns = 2'000'000;

long long monotonic_ns() noexcept {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Takes the lock on fd, giving up after lock_wait_ms or at a pending interrupt; true when taken
// or when the file system has no locks.
bool take_lock(int fd) noexcept {
    // The deadline is fixed once, so EINTR retries and sleeps cannot stretch the wait. With 2 ms
    // between tries, 1000 ms allows about 500 of them.
    const long long deadline = monotonic_ns() + static_cast<long long>(lock_wait_ms) * 1'000'000;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // EWOULDBLOCK alone means that another holder has the lock. Other errors count as a file
        // system without locks, and the caller goes on unlocked.
        if (errno != EWOULDBLOCK) return true;
        // Checked after the try, so a free lock is taken even when an interrupt is already
        // pending.
        if (frame::cancel_or_termination_pending() || monotonic_ns() >= deadline) return false;
        // A signal ends the sleep early, so that a cancel is seen at once.
        const timespec pause{0, lock_retry_ns};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool process_limit_reached() noexcept {
    // With 199 reports counted the next one still passes; from 200 on this is true.
    return process_reports.load(std::memory_order_relaxed) >= max_reports_per_process;
}

void count_process_report() noexcept { process_reports.fetch_add(1, std::memory_order_relaxed); }

void report_dropped(Limit limit) {
    // The exchange sets the flag and reads its old value in one step, so just one caller gets past
    // this line.
    if (drop_reported.exchange(true, std::memory_order_relaxed)) return;
    constexpr char prefix[] = "Backtrace reports of this process are being dropped: the limit of ";
    if (limit == Limit::process) {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix, max_reports_per_process,
                           " reports per process was reached");
    } else if (limit == Limit::directory_bytes) {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix, max_directory_bytes,
                           " bytes in the backtrace directory was reached");
    } else {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix, max_files_in_directory,
                           " files in the backtrace directory was reached");
    }
}

DirectoryLock::DirectoryLock(const std::string& directory) noexcept
    : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
        // A failed open is kept as the negative errno in fd_, which error() turns back and the
        // destructor knows not to close.
        fd_ = -errno;
        return;
    }
    held_ = !take_lock(fd_);
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

int DirectoryLock::release() noexcept {
    const int fd = fd_;
    // Leaves the object as if the open had failed: the destructor closes nothing and
    // limit_reached() answers Limit::directory.
    fd_ = -EBADF;
    return fd;
}

void report_lock_held() {
    constexpr char prefix[] = "A backtrace report was dropped: ";
    if (frame::cancel_or_termination_pending()) {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix,
                           "the wait for the lock on the backtrace directory was interrupted");
    } else {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix,
                           "the backtrace directory stayed locked for ", lock_wait_ms, " ms");
    }
}

std::optional<Limit> DirectoryLock::limit_reached() const noexcept {
    if (fd_ < 0 || held_) return Limit::directory;
    // The stream gets a descriptor of its own, with its own position, and closes it.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return Limit::directory;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return Limit::directory;
    }
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    bool unreadable = false;
    // Stops at the limit, so a huge directory costs at most 2000 counted entries.
    while (count < max_files_in_directory) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            unreadable = errno != 0;
            break;
        }
        if (is_dot_entry(entry->d_name)) continue;
        // Entries of any type count here, subdirectories too, but only regular files add to the
        // bytes.
        ++count;
        struct stat info;
        // An entry removed meanwhile takes nothing.
        if (::fstatat(listing, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            bytes += static_cast<std::uint64_t>(info.st_size);
        }
    }
    ::closedir(entries);
    // Tested before the bytes, because the sum is incomplete when the loop stopped early.
    if (unreadable || count >= max_files_in_directory) return Limit::directory;
    // Room for one report of full size is kept free: files of exactly 255 MiB plus 1 MiB still fit
    // in 256 MiB, and one byte more is refused.
    if (bytes + max_report_bytes > max_directory_bytes) return Limit::directory_bytes;
    return std::nullopt;
}

}  // namespace fault::backtrace_detail
