#pragma once
// The origin of the backtrace reports' own server log lines.

#include "host/label.hpp"
#include "host/report.hpp"

namespace fault {

inline constexpr frame::Origin origin_backtrace{FRAME_INTERFACE_PREFIX "_panic_handler::backtrace",
                                                sizeof FRAME_INTERFACE_PREFIX "_panic_handler::backtrace"};

}  // namespace fault
