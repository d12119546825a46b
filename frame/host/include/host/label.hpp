#pragma once
// The library label: the one word that begins the fault layer's texts and context names (a
// fault's hint and detail, "... panic detected", the error contexts' names). A macro, so that
// texts can be joined to it at compile time.
#define FRAME_LABEL "vela"

// The word that begins the names fixed by the library's interface, which callers and log readers
// know: the fault layer's C entries (zub_init_error_handling, zub_generate_backtrace), its report
// origins and the reports' directory when the server has no data directory.
#define FRAME_INTERFACE_PREFIX "zub"
