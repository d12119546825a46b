#pragma once
// The error context: a server memory context set aside for fault handling, created once per
// process together with the installation of the fault hook.
//
// The state says initialized only once everything is in place: the context, the hook and the
// report that says so. An initialization left part-way (the server's error jump, an internal
// fault) puts the state back to not initialized and keeps what it had made; the next attempt
// goes on from there, so the process never gets a second context or a second hook.

#include <atomic>
#include <cstddef>
#include <string_view>

#include "host/label.hpp"
#include "host/server.hpp"

namespace fault {

inline constexpr char generic_context_name[] = FRAME_LABEL " Error Context";
inline constexpr char fallback_context_name[] = FRAME_LABEL " Error Context for unknown extension";

enum ContextState : int { not_initialized = 0, initializing = 1, initialized = 2 };

extern std::atomic<int> error_context_state;

// Creates the error context under name (a NUL-terminated text that lives as long as the
// process) unless it exists; later calls change nothing, whatever name they pass.
void init_error_context(const char* name);

// The context made by the first initialization; null before it.
MemoryContext error_memory_context() noexcept;

// _PG_init's way in: name is the context name built at compile time with its NUL, valid when
// its only NUL is its last byte; otherwise a WARNING, and the fallback name is used.
void init_error_context_for_extension(std::string_view name, const char* extension_name);

// The per-call check that every SQL-callable function runs first is error_context_ready(); when
// it fails, ensure_error_context_slow() warns and initializes under the fallback name.
void ensure_error_context_slow();

// Whether the error context is in place: one load and one comparison.
[[gnu::always_inline]] inline bool error_context_ready() noexcept {
    return error_context_state.load(std::memory_order_acquire) == initialized;
}

}  // namespace fault

// For an extension's _PG_init: initializes the error context under the extension's name.
#define init_error_handling_for_extension(extension_name)                                       \
    ::fault::init_error_context_for_extension(                                                  \
        ::std::string_view(FRAME_LABEL " Error Context for extension " extension_name,          \
                           sizeof(FRAME_LABEL " Error Context for extension " extension_name)), \
        extension_name)

extern "C" FRAME_EXPORT void zub_init_error_handling(void);
