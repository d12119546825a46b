// The functions of elfutils' libdw (and its libelf) that the symbolizer calls, loaded only when a
// backtrace report first resolves its frames. Every process that loads the module would
// otherwise map libdw and the five libraries it links (libelf, libz, liblzma, libbz2) and
// relocate them at load, about a third of a millisecond of every new session's first use of the
// type, for reports that are off unless turned on.
//
// Each function here has the name and the type of libdw's own, which its header declares, and
// calls the one found in libdw.so.1 by name. Where libdw cannot be loaded, every function answers
// as libdw does when it finds nothing (a null pointer, -1), so the frames keep no symbols and the
// report is written all the same.

#include <dlfcn.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>

namespace {

void* libdw_function(const char* name) noexcept {
    // Looked up in libdw and in the libraries it links (elf_begin and elf_end are libelf's).
    static void* const library = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? ::dlsym(library, name) : nullptr;
}

}  // namespace

#define FAULT_LIBDW_FUNCTION(result, name, failure, parameters, arguments)              \
    extern "C" result name parameters {                                                 \
        using Function = result(*) parameters;                                          \
        static const auto function = reinterpret_cast<Function>(libdw_function(#name)); \
        return function != nullptr ? function arguments : failure;                      \
    }
#define FAULT_LIBDW_PROCEDURE(name, parameters, arguments)                              \
    extern "C" void name parameters {                                                   \
        using Function = void(*) parameters;                                            \
        static const auto function = reinterpret_cast<Function>(libdw_function(#name)); \
        if (function != nullptr) function arguments;                                    \
    }

FAULT_LIBDW_FUNCTION(Dwfl*, dwfl_begin, nullptr, (const Dwfl_Callbacks* callbacks), (callbacks))
FAULT_LIBDW_PROCEDURE(dwfl_end, (Dwfl * dwfl), (dwfl))
FAULT_LIBDW_PROCEDURE(dwfl_report_begin, (Dwfl * dwfl), (dwfl))
FAULT_LIBDW_FUNCTION(int, dwfl_linux_proc_report, -1, (Dwfl * dwfl, pid_t pid), (dwfl, pid))
FAULT_LIBDW_FUNCTION(int, dwfl_report_end, -1,
                     (Dwfl * dwfl, int (*removed)(Dwfl_Module*, void*, const char*, Dwarf_Addr, void*),
                      void* arg),
                     (dwfl, removed, arg))
FAULT_LIBDW_FUNCTION(int, dwfl_linux_proc_find_elf, -1,
                     (Dwfl_Module * module, void** userdata, const char* module_name, Dwarf_Addr base,
                      char** file_name, Elf** elf),
                     (module, userdata, module_name, base, file_name, elf))
FAULT_LIBDW_FUNCTION(Dwfl_Module*, dwfl_addrmodule, nullptr, (Dwfl * dwfl, Dwarf_Addr address),
                     (dwfl, address))
FAULT_LIBDW_FUNCTION(const char*, dwfl_module_info, nullptr,
                     (Dwfl_Module * module, void*** userdata, Dwarf_Addr* start, Dwarf_Addr* end,
                      Dwarf_Addr* dwbias, Dwarf_Addr* symbias, const char** mainfile, const char** debugfile),
                     (module, userdata, start, end, dwbias, symbias, mainfile, debugfile))
FAULT_LIBDW_FUNCTION(int, dwfl_module_build_id, -1,
                     (Dwfl_Module * module, const unsigned char** bits, GElf_Addr* vaddr),
                     (module, bits, vaddr))
FAULT_LIBDW_FUNCTION(Dwarf_Die*, dwfl_module_addrdie, nullptr,
                     (Dwfl_Module * module, Dwarf_Addr address, Dwarf_Addr* bias), (module, address, bias))
FAULT_LIBDW_FUNCTION(Dwfl_Line*, dwfl_module_getsrc, nullptr, (Dwfl_Module * module, Dwarf_Addr address),
                     (module, address))
FAULT_LIBDW_FUNCTION(const char*, dwfl_lineinfo, nullptr,
                     (Dwfl_Line * line, Dwarf_Addr* address, int* linep, int* colp, Dwarf_Word* mtime,
                      Dwarf_Word* length),
                     (line, address, linep, colp, mtime, length))
FAULT_LIBDW_FUNCTION(const char*, dwfl_module_addrinfo, nullptr,
                     (Dwfl_Module * module, GElf_Addr address, GElf_Off* offset, GElf_Sym* symbol,
                      GElf_Word* shndxp, Elf** elfp, Dwarf_Addr* bias),
                     (module, address, offset, symbol, shndxp, elfp, bias))
FAULT_LIBDW_FUNCTION(const char*, dwarf_formstring, nullptr, (Dwarf_Attribute * attribute), (attribute))
FAULT_LIBDW_FUNCTION(int, dwarf_formudata, -1, (Dwarf_Attribute * attribute, Dwarf_Word* value),
                     (attribute, value))
FAULT_LIBDW_FUNCTION(Dwarf_Attribute*, dwarf_attr, nullptr,
                     (Dwarf_Die * die, unsigned int name, Dwarf_Attribute* result), (die, name, result))
FAULT_LIBDW_FUNCTION(Dwarf_Attribute*, dwarf_attr_integrate, nullptr,
                     (Dwarf_Die * die, unsigned int name, Dwarf_Attribute* result), (die, name, result))
FAULT_LIBDW_FUNCTION(int, dwarf_entrypc, -1, (Dwarf_Die * die, Dwarf_Addr* address), (die, address))
FAULT_LIBDW_FUNCTION(ptrdiff_t, dwarf_ranges, -1,
                     (Dwarf_Die * die, ptrdiff_t offset, Dwarf_Addr* base, Dwarf_Addr* start,
                      Dwarf_Addr* end),
                     (die, offset, base, start, end))
FAULT_LIBDW_FUNCTION(const char*, dwarf_filesrc, nullptr,
                     (Dwarf_Files * files, size_t index, Dwarf_Word* mtime, Dwarf_Word* length),
                     (files, index, mtime, length))
FAULT_LIBDW_FUNCTION(int, dwarf_getscopes, -1, (Dwarf_Die * unit, Dwarf_Addr pc, Dwarf_Die** scopes),
                     (unit, pc, scopes))
FAULT_LIBDW_FUNCTION(int, dwarf_getscopes_die, -1, (Dwarf_Die * die, Dwarf_Die** scopes), (die, scopes))
FAULT_LIBDW_FUNCTION(int, dwarf_getsrcfiles, -1, (Dwarf_Die * unit, Dwarf_Files** files, size_t* count),
                     (unit, files, count))
FAULT_LIBDW_FUNCTION(int, dwarf_tag, -1, (Dwarf_Die * die), (die))
FAULT_LIBDW_FUNCTION(ssize_t, dwelf_elf_gnu_build_id, -1, (Elf * elf, const void** build_id), (elf, build_id))
FAULT_LIBDW_FUNCTION(Elf*, elf_begin, nullptr, (int fd, Elf_Cmd command, Elf* reference),
                     (fd, command, reference))
FAULT_LIBDW_FUNCTION(int, elf_end, 0, (Elf * elf), (elf))
