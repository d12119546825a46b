#pragma once
// Estimates of conditions on vela from a column's statistics: the server's most common values
// and histogram, interpolated inside a bucket, and the object numbers' own slot
// (obj_statistics.hpp). They run inside the planner, under frame::host_call, allocate in the
// planner's memory context, and fall back to the server's default shares without statistics.

#include <cstdint>

#include "host/server.hpp"
#include "value/vela.hpp"

namespace vela {

// Share of all rows whose value lies below bound (inclusive: at most bound); negative without
// statistics of the whole values.
double share_below(const VariableStatData& column, const Vela& bound, bool inclusive);

// Share of all rows whose obj lies in lo..hi. Past the ends of the sample, the column's actual
// ends are read from its index (index_ends.hpp), so root is the planner's (or null: none).
double share_of_objs(PlannerInfo* root, const VariableStatData& column, std::int64_t lo, std::int64_t hi);

// Share of all rows of one obj given as a constant, and of one obj not known yet.
double share_of_obj(PlannerInfo* root, const VariableStatData& column, std::int64_t obj);
double share_of_unknown_obj(const VariableStatData& column);

// Share of the pairs of rows of a join on vela_obj_is(ref, obj) whose obj matches.
double share_of_obj_join(const VariableStatData& refs, const VariableStatData& objs);

// The side of a semi- or anti-join the references are on: outer (rows kept or dropped) or inner
// (the rows whose existence is asked for).
enum class JoinSide { outer, inner };

// Share of the outer side's rows of a semi-join on vela_obj_is(ref, obj) that have a match: the
// distinct objects of the inner side against those of the outer side, thinned as the inner
// side's own conditions thin its rows.
double share_of_obj_semi_join(const VariableStatData& refs, const VariableStatData& objs, JoinSide refs_side);

}  // namespace vela
