#include "fault/error_context.hpp"

#include <new>
#include <thread>

#include "fault/fault.hpp"
#include "fault_hook.hpp"
#include "host/entry.hpp"
#include "host/host_guard.hpp"
#include "host/label.hpp"
#include "host/report.hpp"

namespace fault {

std::atomic<int> error_context_state{not_initialized};

namespace {

// What the initialization has put in place so far. Kept when it is left part-way (the server's
// error jump out of its report, no memory for the hook record), so that the next attempt makes
// no second context and installs the hook no second time.
MemoryContext made_context = nullptr;
bool hook_installed = false;

// Puts the state back when the initialization is left by an unwinding, so a later call retries.
struct ResetUnlessDone {
    bool done = false;
    ~ResetUnlessDone() {
        if (!done) error_context_state.store(not_initialized, std::memory_order_release);
    }
};

void install_hook() {
    MemoryContext saved = CurrentMemoryContext;
    CurrentMemoryContext = made_context;
    PanicHook* hook = new (std::nothrow) PanicHook(made_context);
    CurrentMemoryContext = saved;
    if (hook == nullptr) raise_fault(FRAME_LABEL ": no memory for the fault hook record");
    install_fault_handler(hook);
    hook_installed = true;
}

}  // namespace

MemoryContext error_memory_context() noexcept {
    return error_context_state.load(std::memory_order_acquire) == initialized ? made_context : nullptr;
}

void init_error_context(const char* name) {
    int expected = not_initialized;
    while (!error_context_state.compare_exchange_weak(expected, initializing, std::memory_order_acq_rel)) {
        if (expected == initialized) return;
        if (expected == initializing) std::this_thread::yield();
        expected = not_initialized;
    }
    ResetUnlessDone reset;

    if (made_context == nullptr) {
        // A failure of the server's constructor leaves by its error jump: caught here, it unwinds
        // through reset and is re-thrown at the entry.
        made_context = frame::host_call([&] {
            return AllocSetContextCreateInternal(TopMemoryContext, name, 0, ALLOCSET_DEFAULT_INITSIZE,
                                                 ALLOCSET_DEFAULT_MAXSIZE);
        });
    }
    if (!hook_installed) install_hook();
    frame::emit_report(frame::level_debug5, frame::origin_panic_handler,
                       FRAME_LABEL " error context initialized");
    error_context_state.store(initialized, std::memory_order_release);
    reset.done = true;
}

void init_error_context_for_extension(std::string_view name, const char* extension_name) {
    const bool valid = !name.empty() && name.find('\0') == name.size() - 1;
    if (valid) {
        init_error_context(name.data());
        return;
    }
    frame::emit_report(frame::level_warning, frame::module_origin, "Extension name ", extension_name,
                       " is not valid, using fallback context");
    init_error_context(fallback_context_name);
}

void ensure_error_context_slow() {
    frame::emit_report(frame::level_warning, frame::origin_panic_handler,
                       "Error context has not been initialized for extension!");
    frame::emit_report(frame::level_warning, frame::origin_panic_handler,
                       "Initializing new error context with name '", fallback_context_name, "'");
    frame::emit_report(frame::level_warning, frame::origin_panic_handler,
                       "Use fault/error_context.hpp: init_error_handling_for_extension",
                       " macro in _PG_init() function");
    if (error_context_state.load(std::memory_order_acquire) != initialized) {
        init_error_context(fallback_context_name);
    }
}

}  // namespace fault

extern "C" void zub_init_error_handling(void) {
    if (fault::error_context_state.load(std::memory_order_acquire) == fault::initialized) return;
    frame::run_entry([] { fault::init_error_context(fault::generic_context_name); });
}
