#pragma once
// Module registration: the magic block the server checks when it loads the library, and the
// load-time initialization: the backtrace setting and the error context under the extension's
// name.

#include "fault/error_context.hpp"
#include "host/entry.hpp"
#include "host/report.hpp"
#include "host/server.hpp"

extern "C" {
#include <utils/guc.h>
}

#define FRAME_MODULE(extension_name)                                                     \
    extern "C" FRAME_EXPORT const Pg_magic_struct* Pg_magic_func(void);                  \
    extern "C" FRAME_EXPORT void _PG_init(void);                                         \
    extern "C" {                                                                         \
    PG_MODULE_MAGIC;                                                                     \
    }                                                                                    \
    void _PG_init(void) {                                                                \
        ::frame::module_origin = ::frame::Origin{extension_name, sizeof extension_name}; \
        ::frame::define_backtrace_setting(extension_name ".enable_backtrace");           \
        MarkGUCPrefixReserved(extension_name);                                           \
        ::frame::run_entry([] { init_error_handling_for_extension(extension_name); });   \
    }
