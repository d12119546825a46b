#include "host/entry.hpp"

#include "host/label.hpp"
#include "host/report.hpp"
#include "host/server.hpp"

namespace frame {

void leave_entry(bool host_error_pending) noexcept {
    if (host_error_pending) pg_re_throw();
    if (errstart(FATAL, nullptr)) {
        errmsg(FRAME_LABEL " internal fault outside the call boundary");
        errfinish(origin_panic_handler.text, __LINE__, nullptr);
    }
    // The server declined even a FATAL report: nothing is left that could carry the fault.
    std::terminate();
}

}  // namespace frame
