#include "report_limits.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/report.hpp"
#include "host/server.hpp"
#include "origin.hpp"

namespace fault::backtrace_detail {

namespace {

std::atomic<std::uint32_t> process_reports{0};
std::atomic<bool> drop_reported{false};

bool is_dot_entry(const char* name) noexcept {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

bool process_limit_reached() noexcept {
    return process_reports.load(std::memory_order_relaxed) >= max_reports_per_process;
}

void count_process_report() noexcept { process_reports.fetch_add(1, std::memory_order_relaxed); }

void report_dropped(Limit limit) {
    if (drop_reported.exchange(true, std::memory_order_relaxed)) return;
    constexpr char prefix[] = "Backtrace reports of this process are being dropped: the limit of ";
    if (limit == Limit::process) {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix, max_reports_per_process,
                           " reports per process was reached");
    } else {
        frame::emit_report(frame::level_log_server_only, origin_backtrace, prefix, max_files_in_directory,
                           " files in the backtrace directory was reached");
    }
}

DirectoryLock::DirectoryLock(const std::string& directory) noexcept
    : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
        fd_ = -errno;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool DirectoryLock::full() const noexcept {
    if (fd_ < 0) return true;
    // The stream gets a descriptor of its own, with its own position, and closes it.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return true;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return true;
    }
    std::size_t count = 0;
    bool unreadable = false;
    while (count < max_files_in_directory) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            unreadable = errno != 0;
            break;
        }
        if (!is_dot_entry(entry->d_name)) ++count;
    }
    ::closedir(entries);
    return unreadable || count >= max_files_in_directory;
}

}  // namespace fault::backtrace_detail
