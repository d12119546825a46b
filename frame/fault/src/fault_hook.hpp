#pragma once
#include "fault/fault.hpp"
#include "host/server.hpp"

namespace fault {

// The hook that the error context installs: a LOG report of the fault, the error context made
// current, and a backtrace report taken while the faulting frames are still on the stack.
class PanicHook final : public FaultHandler {
public:
    explicit PanicHook(MemoryContext error_context) noexcept : error_context_(error_context) {}
    void on_fault(const std::optional<Location>& location, const Payload& payload) override;

private:
    MemoryContext error_context_;
};

}  // namespace fault
