#pragma once
// The call boundary around every SQL-callable operation, and the two ways of failing inside
// one: raise_server_error for expected failures, fault::raise_fault for internal faults
// (CONTRIBUTING.md, "Two roads out of a failure").
//
// A fault becomes the ordinary fault ERROR (SQLSTATE 38000, hint and detail) wherever no report
// is open: in the operation and in the per-call check before it, whose reports are complete or
// left by the server's jump when a fault is raised. Only a fault raised while the boundary hands
// a report the server accepted over (the server returned where it never does) ends the session
// with FATAL, through run_entry.

#include <cstddef>
#include <cstdint>

#include "fault/error_context.hpp"
#include "fault/fault.hpp"
#include "host/entry.hpp"
#include "host/raised_error.hpp"
#include "host/report.hpp"
#include "host/server.hpp"

namespace frame {

// The payload of a caught unwinding, copied out of the handler so that the handler can end
// before any host call is made: a RaisedError, or a fault's text (absent for other payloads).
struct CaughtPayload {
    bool is_raised_error = false;
    RaisedError raised{};
    char* text = nullptr;  // malloc'd copy of the fault text
    std::size_t text_size = 0;
    bool has_text = false;
};

// To be called inside a catch (...) handler only.
CaughtPayload capture_caught_payload() noexcept;

// Turns a caught payload into a RaisedError, starting the fault's report; releases the payload.
RaisedError fault_to_report(CaughtPayload payload);

// Hands a RaisedError to the server: re-throws its error or completes the pending report.
[[noreturn]] void complete_raised_error(const RaisedError& raised);

// Raises an ERROR from any depth inside an operation; the message is formatted only after the
// server has started the report.
template <class... Pieces>
[[noreturn]] void raise_server_error(Site site, const Pieces&... pieces) {
    const PendingReport report = report_start(level_error, site);
    if (report.origin == nullptr) fault::raise_fault("Cannot start error reporting");
    report_message(pieces...);
    throw RaisedError{RaisedError::report, report.origin, report.origin_length, report.line};
}

// Runs step; a failure that leaves it goes to the server as one that leaves an operation: a
// RaisedError is completed or re-thrown, anything else becomes the fault ERROR. For steps that
// hold no open report when they fail.
template <class Step>
void run_contained(Step&& step) {
    CaughtPayload caught;
    try {
        step();
        return;
    } catch (...) {
        caught = capture_caught_payload();
    }
    complete_raised_error(fault_to_report(caught));
}

template <Datum (*Operation)(FunctionCallInfo)>
Datum call_boundary(FunctionCallInfo fcinfo) noexcept {
    return run_entry([fcinfo]() -> Datum {
        run_contained([] { fault::ensure_error_context(); });
        CaughtPayload caught;
        try {
            return Operation(fcinfo);
        } catch (...) {
            caught = capture_caught_payload();
        }
        complete_raised_error(fault_to_report(caught));
    });
}

}  // namespace frame
