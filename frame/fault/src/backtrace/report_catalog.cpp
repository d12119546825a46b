// The report directory's catalog: report names taken apart, and the reports listed, read and
// removed (fault/report_catalog.hpp).

#include "fault/report_catalog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "host/interrupts.hpp"
#include "host/server.hpp"
#include "report_limits.hpp"
#include "report_pieces.hpp"
#include "report_sink.hpp"

namespace fault {

namespace {

constexpr std::string_view report_prefix = "backtrace-";
// A report is read in pieces of at most this many bytes, with a check for interrupts between.
constexpr std::size_t read_piece_size = std::size_t{1} << 20;

// A decimal number of at most max, without a sign or leading zeros; nothing otherwise.
std::optional<std::uint64_t> parse_number(std::string_view digits, std::uint64_t max) noexcept {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The text up to the next '-', and rest moved past it; nothing when there is no '-'.
std::optional<std::string_view> take_field(std::string_view& rest) noexcept {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(0, dash);
    rest.remove_prefix(dash + 1);
    return field;
}

// A descriptor of its own, closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

struct CloseDirectory {
    void operator()(DIR* entries) const noexcept { ::closedir(entries); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

// The directory opened for reading its entries, or the errno value of opening it.
int open_directory(const std::string& directory, DirectoryStream& stream) noexcept {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* const entries = ::fdopendir(fd);
    if (entries == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    stream.reset(entries);
    return 0;
}

// Calls each(name, parts, info) for every regular file with a report name, its status read
// without following a link. Returns 0, or the errno value of the step that failed.
template <class Each>
int for_each_report(DIR* entries, Each&& each) {
    for (;;) {
        frame::check_for_interrupts();
        errno = 0;
        const dirent* const entry = ::readdir(entries);
        if (entry == nullptr) return errno;
        const std::optional<ReportName> parts = parse_report_name(entry->d_name);
        if (!parts) continue;
        struct stat info;
        if (::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            return errno;
        }
        if (S_ISREG(info.st_mode)) each(entry->d_name, *parts, info);
    }
}

bool is_newer(const ReportFile& a, const ReportFile& b) noexcept {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    if (a.parts.pid != b.parts.pid) return a.parts.pid < b.parts.pid;
    if (a.parts.tid != b.parts.tid) return a.parts.tid < b.parts.tid;
    return a.parts.counter > b.parts.counter;
}

bool at_or_before(const timespec& time, const timespec& cutoff) noexcept {
    return time.tv_sec < cutoff.tv_sec || (time.tv_sec == cutoff.tv_sec && time.tv_nsec <= cutoff.tv_nsec);
}

ReportRead read_failure(ReportRead::Status status, int error = 0) {
    ReportRead read;
    read.status = status;
    read.error = error;
    return read;
}

ReportRead::Status status_of_open_error(int error) noexcept {
    if (error == ENOENT) return ReportRead::missing;
    if (error == ELOOP) return ReportRead::not_a_regular_file;  // a symbolic link at the name
    return ReportRead::os_error;
}

}  // namespace

std::optional<ReportName> parse_report_name(std::string_view name) noexcept {
    if (!name.starts_with(report_prefix)) return std::nullopt;
    std::string_view rest = name.substr(report_prefix.size());
    const std::optional<std::string_view> pid_text = take_field(rest);
    if (!pid_text) return std::nullopt;
    const std::optional<std::string_view> tid_text = take_field(rest);
    if (!tid_text) return std::nullopt;
    constexpr auto max_id = static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max());
    constexpr auto max_counter = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::optional<std::uint64_t> pid = parse_number(*pid_text, max_id);
    const std::optional<std::uint64_t> tid = parse_number(*tid_text, max_id);
    const std::optional<std::uint64_t> counter = parse_number(rest, max_counter);
    if (!pid || !tid || !counter) return std::nullopt;
    return ReportName{static_cast<std::int32_t>(*pid), static_cast<std::int32_t>(*tid),
                      static_cast<std::int64_t>(*counter)};
}

std::string server_report_directory() {
    return backtrace_detail::report_directory(backtrace_detail::server_base_directory());
}

bool write_piece(frame::ReportText& out, const SystemError& error) {
    return backtrace_detail::write_piece(out, backtrace_detail::OsError{error.code});
}

ReportListing list_report_files(const std::string& directory) {
    ReportListing listing;
    DirectoryStream entries;
    if (const int error = open_directory(directory, entries); error != 0) {
        if (error != ENOENT) listing.error = error;
        return listing;
    }
    listing.error = for_each_report(
        entries.get(), [&](const char* name, const ReportName& parts, const struct stat& info) {
            listing.files.push_back(
                ReportFile{name, parts, static_cast<std::int64_t>(info.st_size), info.st_mtim});
        });
    if (listing.error != 0) {
        listing.files.clear();
        return listing;
    }
    std::sort(listing.files.begin(), listing.files.end(), is_newer);
    return listing;
}

ReportRead read_report_file(const std::string& directory, std::string_view name, std::size_t limit) {
    if (!parse_report_name(name)) return read_failure(ReportRead::not_a_report_name);
    const Descriptor directory_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd.get() < 0) return read_failure(status_of_open_error(errno), errno);
    const std::string file_name(name);

    // A FIFO, a device or a link is never opened: its status is read first. What is opened
    // after it must be the same file, and a regular one.
    struct stat named;
    if (::fstatat(directory_fd.get(), file_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return read_failure(status_of_open_error(errno), errno);
    }
    if (!S_ISREG(named.st_mode)) return read_failure(ReportRead::not_a_regular_file);
    const Descriptor fd(::openat(directory_fd.get(), file_name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return read_failure(status_of_open_error(errno), errno);
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return read_failure(ReportRead::os_error, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return read_failure(ReportRead::not_a_regular_file);
    }
    if (opened.st_size < 0 || static_cast<std::uint64_t>(opened.st_size) > limit) {
        return read_failure(ReportRead::too_large);
    }

    // Read to its end: a report still being written may have grown. Room for one byte beyond
    // the limit tells a file that grew past it.
    ReportRead read;
    read.text.resize(std::min(limit + 1, static_cast<std::size_t>(opened.st_size) + 4096));
    std::size_t size = 0;
    for (;;) {
        frame::check_for_interrupts();
        if (size == read.text.size()) read.text.resize(std::min(limit + 1, size + size / 2));
        const ssize_t got =
            ::read(fd.get(), read.text.data() + size, std::min(read.text.size() - size, read_piece_size));
        if (got < 0) {
            if (errno == EINTR) continue;
            return read_failure(ReportRead::os_error, errno);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
        if (size > limit) return read_failure(ReportRead::too_large);
    }
    read.text.resize(size);
    return read;
}

PurgeOutcome purge_report_files(const std::string& directory, const std::optional<timespec>& cutoff) {
    PurgeOutcome outcome;
    const backtrace_detail::DirectoryLock lock(directory);
    if (lock.error() != 0) {
        if (lock.error() != ENOENT) outcome.error = lock.error();
        return outcome;
    }
    if (lock.held()) {
        outcome.locked_out = true;
        return outcome;
    }
    DirectoryStream entries;
    if (const int error = open_directory(directory, entries); error != 0) {
        outcome.error = error;
        return outcome;
    }
    // Chosen first, removed after: the directory is not changed while it is read.
    std::vector<std::string> chosen;
    outcome.error =
        for_each_report(entries.get(), [&](const char* name, const ReportName&, const struct stat& info) {
            if (!cutoff || at_or_before(info.st_mtim, *cutoff)) chosen.emplace_back(name);
        });
    if (outcome.error != 0) return outcome;
    for (const std::string& name : chosen) {
        frame::check_for_interrupts();
        if (::unlinkat(::dirfd(entries.get()), name.c_str(), 0) == 0) {
            ++outcome.removed;
        } else if (errno != ENOENT) {
            outcome.error = errno;
            break;
        }
    }
    return outcome;
}

}  // namespace fault
