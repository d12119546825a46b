// Symbol lookup through elfutils' libdw. The debug information lookup is our own rather than
// dwfl_standard_find_debuginfo, which also asks debuginfod servers when DEBUGINFOD_URLS is set:
// code that runs in a faulting backend must never wait on the network, so only this machine's
// files are read (the build-id and debuglink paths under /usr/lib/debug).

#include "symbolizer.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fault::backtrace_detail {

namespace {

constexpr char debug_root[] = "/usr/lib/debug";

int open_read_only(const char* path) noexcept {
    for (;;) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Whether the ELF file open at fd carries the build id given; true when there is none to
// compare with.
bool build_id_matches(int fd, const unsigned char* build_id, int build_id_length) {
    if (build_id_length <= 0) return true;
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr) return false;
    const void* found = nullptr;
    const ssize_t found_length = dwelf_elf_gnu_build_id(elf, &found);
    const bool matches = found_length == build_id_length &&
                         std::memcmp(found, build_id, static_cast<std::size_t>(found_length)) == 0;
    elf_end(elf);
    return matches;
}

// Opens a candidate debug file; on success its name goes to libdwfl, which frees it.
int try_debug_file(const std::string& path, const unsigned char* build_id, int build_id_length,
                   char** debuginfo_file_name) {
    const int fd = open_read_only(path.c_str());
    if (fd < 0) return -1;
    if (!build_id_matches(fd, build_id, build_id_length)) {
        ::close(fd);
        return -1;
    }
    char* name = ::strdup(path.c_str());
    if (name == nullptr) {
        ::close(fd);
        return -1;
    }
    *debuginfo_file_name = name;
    return fd;
}

// libdwfl asks here for a module's separate debug file when the module's own file has no
// DWARF, and for the shared (alternate) debug file its DWARF refers to. Only files on this
// machine are looked at: by build id under the debug root, then by the debug link next to
// the module, in its .debug directory and under the debug root.
int find_local_debuginfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char* file_name,
                         const char* debuglink, GElf_Word, char** debuginfo_file_name) {
    try {
        // An alternate debug file is named by an absolute path; its build id is not the
        // module's.
        if (debuglink != nullptr && std::strchr(debuglink, '/') != nullptr) {
            if (debuglink[0] != '/') return -1;
            return try_debug_file(debuglink, nullptr, 0, debuginfo_file_name);
        }
        const unsigned char* build_id = nullptr;
        GElf_Addr build_id_address;
        const int build_id_length = dwfl_module_build_id(module, &build_id, &build_id_address);
        if (build_id_length > 1) {
            static constexpr char hex[] = "0123456789abcdef";
            std::string path = std::string(debug_root) + "/.build-id/";
            for (int i = 0; i < build_id_length; ++i) {
                path += hex[build_id[i] >> 4];
                path += hex[build_id[i] & 15];
                if (i == 0) path += '/';
            }
            path += ".debug";
            const int fd = try_debug_file(path, build_id, build_id_length, debuginfo_file_name);
            if (fd >= 0) return fd;
        }
        if (debuglink == nullptr || debuglink[0] == '\0' || file_name == nullptr) return -1;
        const std::string_view file(file_name);
        const std::size_t slash = file.rfind('/');
        const std::string directory(slash == std::string_view::npos ? "." : file.substr(0, slash));
        const std::string candidates[] = {
            directory + "/" + debuglink,
            directory + "/.debug/" + debuglink,
            file.starts_with('/') ? std::string(debug_root) + directory + "/" + debuglink : std::string(),
        };
        for (const std::string& candidate : candidates) {
            if (candidate.empty() || candidate == file) continue;
            const int fd = try_debug_file(candidate, build_id, build_id_length, debuginfo_file_name);
            if (fd >= 0) return fd;
        }
    } catch (const std::bad_alloc&) {
        // No debug file then; the symbol table still serves.
    }
    return -1;
}

char* debuginfo_path = const_cast<char*>(debug_root);

const Dwfl_Callbacks callbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = find_local_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = &debuginfo_path,
};

// What the dynamic loader has loaded and unloaded so far; it changes with every dlopen and
// dlclose that maps or unmaps an object.
struct LoaderGeneration {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const LoaderGeneration&) const = default;
};

LoaderGeneration loader_generation() noexcept {
    LoaderGeneration generation;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                *static_cast<LoaderGeneration*>(data) = LoaderGeneration{info->dlpi_adds, info->dlpi_subs};
            }
            return 1;  // every entry carries the same counts
        },
        &generation);
    return generation;
}

// libdwfl's view of the process's loaded modules, with what it has read of their symbol tables
// and debug information: several megabytes, so it lives only while one backtrace's new
// addresses are resolved. It is refreshed when an address falls outside every module it knows
// and the loader has loaded or unloaded an object since it was made (a library loaded
// meanwhile); a refresh reports the modules again, and those still mapped at the same place keep
// what was read of them.
class ProcessView {
public:
    ProcessView() noexcept = default;
    ~ProcessView() {
        if (dwfl_ != nullptr) dwfl_end(dwfl_);
    }
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    // False when no view of this process can be made.
    bool ready() noexcept {
        if (dwfl_ != nullptr) return true;
        if (failed_) return false;
        dwfl_ = dwfl_begin(&callbacks);
        if (dwfl_ == nullptr || !report_modules()) {
            discard();
            return false;
        }
        return true;
    }

    // The module that pc lies in, or null. Only after ready().
    Dwfl_Module* module_at(Dwarf_Addr pc) noexcept {
        if (Dwfl_Module* module = known_module_at(pc)) return module;
        if (loader_generation() == generation_) return nullptr;
        if (!report_modules()) {
            discard();
            return nullptr;
        }
        return known_module_at(pc);
    }

private:
    // libdwfl may answer with the module in front of an address that lies past its end (a
    // library mapped right after one the view knows): only a module that holds pc counts.
    Dwfl_Module* known_module_at(Dwarf_Addr pc) const noexcept {
        if (dwfl_ == nullptr) return nullptr;
        Dwfl_Module* module = dwfl_addrmodule(dwfl_, pc);
        if (module == nullptr) return nullptr;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
        return pc >= low && pc < high ? module : nullptr;
    }

    bool report_modules() noexcept {
        if (dwfl_ == nullptr) return false;
        // Taken first: an object loaded while the maps are read only costs another refresh.
        const LoaderGeneration generation = loader_generation();
        dwfl_report_begin(dwfl_);
        const int failed = dwfl_linux_proc_report(dwfl_, ::getpid());
        if (dwfl_report_end(dwfl_, nullptr, nullptr) != 0 || failed != 0) return false;
        generation_ = generation;
        return true;
    }

    void discard() noexcept {
        if (dwfl_ != nullptr) dwfl_end(dwfl_);
        dwfl_ = nullptr;
        failed_ = true;
    }

    Dwfl* dwfl_ = nullptr;
    bool failed_ = false;
    LoaderGeneration generation_;
};

// What each return address resolved to, kept for the later backtraces of the process: a fault
// raised again from the same place finds every frame here and reads no module at all. Emptied
// when the loader has loaded or unloaded an object since (an address may then lie in another
// one), in a process forked from the one that filled it, and when it grows past its size.
class SymbolCache {
public:
    // Forgets everything when the process's modules may have changed since the last call.
    void check_process() noexcept {
        const LoaderGeneration generation = loader_generation();
        const pid_t pid = ::getpid();
        if (generation == generation_ && pid == pid_) return;
        clear();
        generation_ = generation;
        pid_ = pid;
    }

    const std::vector<Symbol>* find(std::uint64_t ip) const noexcept {
        const auto found = entries_.find(ip);
        return found == entries_.end() ? nullptr : &found->second;
    }

    // Keeps what ip resolved to, unless memory for it cannot be had: the cache only saves time.
    void store(std::uint64_t ip, const std::vector<Symbol>& symbols) noexcept {
        std::size_t bytes = entry_overhead;
        for (const Symbol& symbol : symbols) {
            bytes += sizeof symbol + (symbol.name ? symbol.name->capacity() : 0) +
                     (symbol.filename ? symbol.filename->capacity() : 0);
        }
        if (bytes > max_cache_bytes) return;
        if (bytes_ + bytes > max_cache_bytes) clear();
        try {
            entries_.emplace(ip, symbols);
            bytes_ += bytes;
        } catch (const std::bad_alloc&) {
        }
    }

private:
    static constexpr std::size_t max_cache_bytes = 1 << 20;
    static constexpr std::size_t entry_overhead = 64;

    void clear() noexcept {
        // Swapped out so that the table's own memory goes too.
        std::unordered_map<std::uint64_t, std::vector<Symbol>>().swap(entries_);
        bytes_ = 0;
    }

    std::unordered_map<std::uint64_t, std::vector<Symbol>> entries_;
    std::size_t bytes_ = 0;
    LoaderGeneration generation_;
    pid_t pid_ = 0;
};

// One cache per thread, without a lock: a server process has one thread, so in the server it is
// one per process.
thread_local SymbolCache symbol_cache;

struct ScopeList {
    Dwarf_Die* scopes = nullptr;
    ~ScopeList() { std::free(scopes); }
};

struct SourcePlace {
    const char* file = nullptr;
    int line = 0;
    int column = 0;
};

std::optional<std::string> text_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// DWARF numbers lines and columns from 1; 0 means that it does not know.
std::optional<std::uint32_t> position_of(long value) {
    if (value <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

Symbol make_symbol(const char* name, std::optional<std::uint64_t> addr, const SourcePlace& place) {
    return Symbol{text_of(name), addr, text_of(place.file), position_of(place.line),
                  position_of(place.column)};
}

// The linkage name, else the plain name, looked up through DW_AT_abstract_origin and
// DW_AT_specification links.
const char* name_of(Dwarf_Die* die) {
    Dwarf_Attribute attribute;
    for (const unsigned int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
        if (const char* text = dwarf_formstring(dwarf_attr_integrate(die, name, &attribute))) {
            return text;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> start_of(Dwarf_Die* die, Dwarf_Addr bias) {
    Dwarf_Addr start;
    if (dwarf_entrypc(die, &start) == 0) return start + bias;
    Dwarf_Addr base, end;
    if (dwarf_ranges(die, 0, &base, &start, &end) > 0) return start + bias;
    return std::nullopt;
}

// Where the inlined instance die was called from.
SourcePlace call_place_of(Dwarf_Die* die, Dwarf_Files* files) {
    SourcePlace place;
    Dwarf_Attribute attribute;
    Dwarf_Word value;
    if (files != nullptr && dwarf_formudata(dwarf_attr(die, DW_AT_call_file, &attribute), &value) == 0) {
        place.file = dwarf_filesrc(files, value, nullptr, nullptr);
    }
    if (dwarf_formudata(dwarf_attr(die, DW_AT_call_line, &attribute), &value) == 0) {
        place.line = static_cast<int>(value);
    }
    if (dwarf_formudata(dwarf_attr(die, DW_AT_call_column, &attribute), &value) == 0) {
        place.column = static_cast<int>(value);
    }
    return place;
}

bool is_function(int tag) {
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_entry_point;
}

// The DWARF functions at pc; false when the debug information has none.
bool resolve_from_dwarf(Dwfl_Module* module, Dwarf_Addr pc, const SourcePlace& line_place,
                        std::vector<Symbol>& symbols) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
    if (unit == nullptr) return false;
    ScopeList at_pc;
    if (dwarf_getscopes(unit, pc - bias, &at_pc.scopes) <= 0) return false;
    // The innermost scope's containers by nesting, as the inlining placed them.
    ScopeList chain;
    const int depth = dwarf_getscopes_die(&at_pc.scopes[0], &chain.scopes);
    if (depth <= 0) return false;
    Dwarf_Files* files = nullptr;
    if (dwarf_getsrcfiles(unit, &files, nullptr) != 0) files = nullptr;

    SourcePlace place = line_place;
    for (int i = 0; i < depth; ++i) {
        Dwarf_Die* scope = &chain.scopes[i];
        const int tag = dwarf_tag(scope);
        if (!is_function(tag)) continue;
        symbols.push_back(make_symbol(name_of(scope), start_of(scope, bias), place));
        if (tag != DW_TAG_inlined_subroutine) break;
        place = call_place_of(scope, files);
    }
    return !symbols.empty();
}

void resolve_frame(ProcessView& view, Frame& frame) {
    if (frame.ip == 0) return;
    // A caller's address is where its call returns to, which may already belong to the next
    // line or function: the call instruction itself ends one byte before it.
    const Dwarf_Addr pc = frame.ip - 1;
    Dwfl_Module* module = view.module_at(pc);
    if (module == nullptr) return;

    SourcePlace line_place;
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
        Dwarf_Addr line_address;
        line_place.file =
            dwfl_lineinfo(line, &line_address, &line_place.line, &line_place.column, nullptr, nullptr);
        if (line_place.file == nullptr) line_place = SourcePlace{};
    }
    if (resolve_from_dwarf(module, pc, line_place, frame.symbols)) return;

    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char* name = dwfl_module_addrinfo(module, pc, &offset, &symbol, nullptr, nullptr, nullptr);
    if (name == nullptr) return;
    frame.symbols.push_back(make_symbol(name, pc - offset, line_place));
}

}  // namespace

void resolve_symbols(std::vector<Frame>& frames) {
    symbol_cache.check_process();
    std::optional<ProcessView> view;
    for (Frame& frame : frames) {
        if (const std::vector<Symbol>* known = symbol_cache.find(frame.ip)) {
            frame.symbols = *known;
            continue;
        }
        if (!view) view.emplace();
        if (!view->ready()) continue;
        resolve_frame(*view, frame);
        symbol_cache.store(frame.ip, frame.symbols);
    }
    // The view and what libdwfl read go back to the system, not only to the allocator's lists.
    if (view) {
        view.reset();
        ::malloc_trim(0);
    }
}

}  // namespace fault::backtrace_detail
