#pragma once
// The frames of a backtrace report, read back from the report's text: the reader of the document
// the report writer makes (docs/backtraces.md, "What a report holds"), and what a reader needs to
// show a frame: its function names demangled, and the loaded object its code lies in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fault {

struct ReportSymbol {
    std::optional<std::string> name;  // the name's bytes, not necessarily UTF-8
    std::optional<std::uint64_t> addr;
    std::optional<std::string> filename;  // UTF-8, as every JSON string
    std::optional<std::uint32_t> lineno;
    std::optional<std::uint32_t> colno;
};

struct ReportFrame {
    std::uint64_t ip = 0;
    std::uint64_t symbol_address = 0;
    std::optional<std::uint64_t> module_base_address;
    std::vector<ReportSymbol> symbols;  // innermost inlined function first
    // The frame that stands for the frames the writer left out: how many it says.
    std::optional<std::uint64_t> left_out;
};

struct ReportFrames {
    std::vector<ReportFrame> frames;
    std::uint64_t actual_start_index = 0;
};

// Why a text is not a report: where (a byte offset, and the member's path, such as
// backtrace.frames[3].ip) and what is wrong there, in printable ASCII.
struct ReportFormatError {
    std::size_t offset = 0;
    std::string message;
};

// The frames of the report whose whole text is text: a JSON document with the writer's members
// and their types. Members the writer does not write are passed over; a member missing, of
// another type or twice in one object, any text that is not JSON, and a document nested deeper
// than the writer's are errors. Its time is linear in the text; it serves a pending interrupt as it
// reads (frame::check_for_interrupts), so a cancel leaves as the host's error.
std::variant<ReportFrames, ReportFormatError> read_report_frames(std::string_view text);

// Bounds of demangling, in bytes of the name and of its demangled text, and in nodes of the name's
// tree with its back-references expanded (demangle.cpp says why).
inline constexpr std::size_t max_mangled_length = 8192;
inline constexpr std::size_t max_demangled_length = 65536;
inline constexpr std::size_t max_expanded_nodes = 32768;

// The name as a reader shows it: a C++ linkage name demangled, any other name as it is. A C++ name
// past one of the bounds above is shown as it is too, and then *too_large, when given, is set.
std::string demangled_name(std::string_view name, bool* too_large = nullptr);

// The file of the object loaded in this process that holds the code at ip, when this process's
// unwind tables place ip in a function that starts at function_start, as they did for the
// process that wrote the report; nothing otherwise (that process had its objects elsewhere, an
// earlier server run, an object not loaded here). The program itself is named by its
// executable's path.
std::optional<std::string> loaded_object_at(std::uint64_t ip, std::uint64_t function_start);

}  // namespace fault
