#pragma once
// The test program's own operator new(std::size_t, const std::nothrow_t&). The library's only
// allocation of that form is the fault hook record, so a test counts the hooks made and lets
// the record's allocation fail.

namespace nothrow_new {

extern int calls;  // allocations asked for so far
extern bool fail;  // while true, every one returns null

}  // namespace nothrow_new
