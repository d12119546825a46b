#include "fault/backtrace.hpp"

#include "frame/entry.hpp"

namespace fault {

std::uint64_t generate_backtrace(int, std::optional<BacktraceOrigin>) { return 0; }

}  // namespace fault

extern "C" std::uint64_t zub_generate_backtrace(int sqlstate) {
    return frame::run_entry([sqlstate] { return fault::generate_backtrace(sqlstate, std::nullopt); });
}
