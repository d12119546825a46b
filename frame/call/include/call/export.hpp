#pragma once
// Declares an SQL-callable function of the version-1 convention: the export itself, exactly the
// call boundary around its operation (with the operation's quick way in front, for some), and
// its pg_finfo_ twin.

#include "call/boundary.hpp"
#include "host/server.hpp"

namespace frame {
// The one version-1 info record that every SQL-callable export hands the server.
inline constexpr Pg_finfo_record info_record{1};
}  // namespace frame

#define FRAME_SQL_FUNCTION(name, operation)                                        \
    extern "C" FRAME_EXPORT const Pg_finfo_record* pg_finfo_##name(void);          \
    extern "C" FRAME_EXPORT Datum name(FunctionCallInfo fcinfo);                   \
    const Pg_finfo_record* pg_finfo_##name(void) { return &::frame::info_record; } \
    Datum name(FunctionCallInfo fcinfo) { return ::frame::call_boundary<operation>(fcinfo); }

// The same for an operation with a quick way (call/boundary.hpp, call_boundary_quick).
#define FRAME_SQL_FUNCTION_QUICK(name, quick, operation)                           \
    extern "C" FRAME_EXPORT const Pg_finfo_record* pg_finfo_##name(void);          \
    extern "C" FRAME_EXPORT Datum name(FunctionCallInfo fcinfo);                   \
    const Pg_finfo_record* pg_finfo_##name(void) { return &::frame::info_record; } \
    Datum name(FunctionCallInfo fcinfo) { return ::frame::call_boundary_quick<quick, operation>(fcinfo); }
