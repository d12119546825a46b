#pragma once
// The statistics of a vela column's object numbers, kept by ANALYZE in a slot of their own
// beside what the server's standard analysis keeps (most common values, histogram).
//
// The slot, of kind obj_stakind (from the range pg_statistic.h leaves for private use):
//   stavalues  bigint[]: the smallest and the largest obj of the sample, then the most common
//              obj, most common first, then the bounds of a histogram of the other obj;
//   stanumbers real[]:   the estimated number of distinct obj in the column, then the share of
//              all rows of each common obj, in the same order.
// A column analysed before the slot existed simply has none; every reader falls back.

#include <cstdint>

#include "host/server.hpp"

namespace vela {

inline constexpr int obj_stakind = 17801;

// A common obj with its share, in the order of the obj (of the slot, for equal obj).
struct CommonObj {
    std::int64_t obj;
    int position;  // in the slot's list
    double share;
};

struct ObjStats {
    double distinct = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    int common_count = 0;
    const Datum* common = nullptr;   // bigint values
    const float4* shares = nullptr;  // share of all rows of each
    // Decoded once with the slot, for the planner's look-ups of one obj: the common obj by obj,
    // and the sum of their shares (added up in the slot's order).
    const CommonObj* common_by_obj = nullptr;
    double common_share = 0;
    int bound_count = 0;
    const Datum* bounds = nullptr;  // bigint values, ascending
};

// An obj of the sample with the number of sample rows that hold it.
struct ObjCount {
    std::int64_t obj;
    int count;
};

// How many of the sample's d obj, counted in runs (most common first), are kept as common, as
// the server keeps its most common values: all of them when each occurs more than once and they
// fit in the target; otherwise those held by more than one row, at most target, cut after the
// last that is significantly more common than an obj outside the list would be.
int common_objects(const ObjCount* runs, int d, int target, double distinct, double null_share,
                   int sample_rows, double total_rows) noexcept;

// Reads the slot from a pg_statistic tuple: false when there is none or it is malformed. The
// planner asks for it for every condition on the column it estimates, so a column's slot is
// decoded once and kept in the backend, with the tuple's place and the transaction that wrote it,
// until the server's invalidation messages say pg_statistic changed (own_type.hpp): *stats points
// into what is kept, which lasts until the next call. Host calls: run under frame::host_call.
bool read_obj_stats(HeapTuple statistics, ObjStats* stats);

}  // namespace vela
