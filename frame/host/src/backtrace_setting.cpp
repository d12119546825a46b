#include "host/server.hpp"

extern "C" {
#include <utils/guc.h>
}

namespace frame {

namespace {

bool is_defined(const char* name) {
    if (GetConfigOption(name, true, false) == nullptr) return false;
    return (GetConfigOptionFlags(name, true) & GUC_CUSTOM_PLACEHOLDER) == 0;
}

}  // namespace

void define_backtrace_setting(const char* name) {
    if (host_has_backtrace_setting() || is_defined(name)) return;
    // It makes the server write files into its data directory: superusers only.
    DefineCustomBoolVariable(name,
                             "Writes a JSON backtrace report under the data directory for each "
                             "internal fault.",
                             nullptr, &own_backtrace_setting, false, PGC_SUSET, 0, nullptr, nullptr, nullptr);
}

}  // namespace frame
