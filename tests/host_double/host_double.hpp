#pragma once
// A test double of the server: the host functions and variables the library uses, recording
// every call, so that unit tests can see what a real server cannot show.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "host/server.hpp"

namespace host_double {

// One completed report as errfinish received it.
struct Report {
    int level = 0;
    std::string message;
    std::string hint;
    std::string detail;
    int sqlstate = 0;  // 0 when errcode was not called
    std::string file;  // the origin passed as the file name
    int line = 0;
    bool function_name_given = false;
};

struct Context {
    MemoryContext parent;
    const char* name;
    std::size_t min_size, init_block_size, max_block_size;
};

struct Host {
    std::vector<std::string> calls;     // "errstart(12)", "errmsg", "palloc(24)", ...
    std::vector<Report> reports;        // completed reports, in order
    int lowest_level_made = DEBUG5;     // errstart declines reports below this level
    bool decline_errors = false;        // errstart declines ERROR (a real server never does)
    bool palloc_returns_null = false;   // palloc hands back nothing (a real server never does)
    bool palloc_jumps = false;          // palloc fails with the host's own ERROR
    bool context_create_jumps = false;  // AllocSetContextCreateInternal fails with an ERROR
    bool cancel_pending = false;        // the next report below ERROR cancels, unless interrupts are held
    std::vector<Context> contexts;      // made by AllocSetContextCreateInternal
    Report pending;                     // the report being built
    bool report_open = false;

    // What sort support sees: allocation contexts and the cardinality estimate.
    std::vector<MemoryContext> palloc_contexts;  // CurrentMemoryContext at each palloc
    double distinct_estimate = 0;                // what estimateHyperLogLog answers
    std::vector<std::uint32_t> hashes_counted;   // what addHyperLogLog received, in order
};

Host& host();

// Forgets all calls and settings and frees what palloc handed out; CurrentMemoryContext becomes
// TopMemoryContext again, and the server's log_min_messages and client_min_messages are DEBUG5,
// so that errstart (and lowest_level_made) decides every report.
void reset();

// The message texts of the completed reports, in order.
std::vector<std::string> messages();

// Runs f; true when it ended in the host's error jump (errfinish at ERROR, pg_re_throw).
template <class F>
bool ends_in_host_error(F&& f);

// The fake memory contexts of the double.
extern MemoryContext top_context;

// Whether the process-wide enable_backtrace variable of the double is on.
void set_enable_backtrace(bool on);

}  // namespace host_double

#include "host/host_guard.hpp"

template <class F>
bool host_double::ends_in_host_error(F&& f) {
    struct Call {
        std::remove_reference_t<F>* f;
    } call{&f};
    return !frame::run_catching_host_error([](void* c) { (*static_cast<Call*>(c)->f)(); }, &call);
}
