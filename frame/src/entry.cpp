#include "frame/entry.hpp"

#include "frame/host.hpp"
#include "frame/report.hpp"

namespace frame {

void leave_entry(bool host_error_pending) noexcept {
    if (host_error_pending) pg_re_throw();
    if (errstart(FATAL, nullptr)) {
        errmsg("zub internal fault outside the call boundary");
        errfinish(origin_panic_handler.text, __LINE__, nullptr);
    }
    // The server declined even a FATAL report: nothing is left that could carry the fault.
    std::terminate();
}

}  // namespace frame
