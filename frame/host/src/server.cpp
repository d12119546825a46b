#include "host/server.hpp"

// Not every server of this version has it: referenced weakly, it is null where it is missing.
extern "C" __attribute__((weak)) bool enable_backtrace;

namespace frame {

bool own_backtrace_setting = false;

bool host_has_backtrace_setting() noexcept { return &enable_backtrace != nullptr; }

bool backtrace_enabled() noexcept {
    if (host_has_backtrace_setting()) {
        // Read as one byte: any nonzero value means on.
        return *reinterpret_cast<const volatile unsigned char*>(&enable_backtrace) != 0;
    }
    return own_backtrace_setting;
}

}  // namespace frame
