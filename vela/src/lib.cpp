// The extension's entry file: the module magic block and the load-time initialization.

#include "fault/error_context.hpp"
#include "frame/entry.hpp"
#include "frame/host.hpp"

extern "C" {
#include <utils/guc.h>
}

extern "C" FRAME_EXPORT const Pg_magic_struct* Pg_magic_func(void);
extern "C" FRAME_EXPORT void _PG_init(void);

extern "C" {
PG_MODULE_MAGIC;
}

void _PG_init(void) {
    frame::define_backtrace_setting("vela.enable_backtrace");
    MarkGUCPrefixReserved("vela");
    frame::run_entry([] { init_error_handling_for_extension("vela"); });
}
