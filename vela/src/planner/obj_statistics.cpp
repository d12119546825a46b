// ANALYZE of a vela column: the server's standard analysis, then the object numbers' own slot
// (obj_statistics.hpp) from the same sample.

#include "planner/obj_statistics.hpp"

#include <algorithm>
#include <cmath>

#include "arg_read.hpp"
#include "extension.hpp"
#include "host/host_guard.hpp"
#include "operations.hpp"
#include "planner/own_type.hpp"
#include "value/vela.hpp"

namespace vela {

namespace {

// What the standard analysis set up, kept to be run first.
struct AnalyzeExtra {
    AnalyzeAttrComputeStatsFunc standard_compute;
    void* standard_extra;
};

// The estimated number of distinct obj in all nonnull rows of the column, from a sample of n
// nonnull rows with d distinct obj of which f1 occur once (the estimator of Haas and Stokes, as
// the server uses for whole values).
double estimate_distinct(double n, double d, double f1, double total) noexcept {
    if (f1 >= n) return total;  // every sampled obj distinct: assume all are
    const double estimate = n * d / ((n - f1) + f1 * n / total);
    return std::clamp(estimate, d, total);
}

// Called by the server through a pointer during ANALYZE, after the standard analysis has filled
// its slots. It allocates its results in the analysis context, as the server expects, and runs
// only trivially destructible objects, so that a host jump (an interrupt, no memory) leaves
// nothing behind.
void compute_obj_stats(VacAttrStats* stats, AnalyzeAttrFetchFunc fetch, int sample_rows,
                       double total_rows) noexcept {
    auto* const extra = static_cast<AnalyzeExtra*>(stats->extra_data);
    stats->extra_data = extra->standard_extra;
    extra->standard_compute(stats, fetch, sample_rows, total_rows);
    stats->extra_data = extra;
    if (!stats->stats_valid) return;
    int slot = 0;
    while (slot < STATISTIC_NUM_SLOTS && stats->stakind[slot] != 0) ++slot;
    if (slot == STATISTIC_NUM_SLOTS) return;

    // Raw host calls: nothing but trivially destructible objects is live.
    auto* const objs =
        static_cast<std::int64_t*>(palloc(sizeof(std::int64_t) * std::size_t(sample_rows) + 1));
    int n = 0;
    for (int row = 0; row < sample_rows; ++row) {
        vacuum_delay_point();
        bool is_null = false;
        const Datum value = fetch(stats, row, &is_null);
        if (!is_null) objs[n++] = reinterpret_cast<const Vela*>(DatumGetPointer(value))->obj;
    }
    if (n == 0) return;
    std::sort(objs, objs + n);

    // Runs of equal obj, counted in place over the sorted sample.
    auto* const runs = static_cast<ObjCount*>(palloc(sizeof(ObjCount) * std::size_t(n)));
    int d = 0, f1 = 0;
    for (int i = 0; i < n;) {
        int j = i + 1;
        while (j < n && objs[j] == objs[i]) ++j;
        runs[d++] = ObjCount{objs[i], j - i};
        f1 += (j - i) == 1;
        i = j;
    }
    const std::int64_t min = objs[0], max = objs[n - 1];
    const double nonnull_share = 1.0 - double(stats->stanullfrac);
    const double total = std::max(double(n), total_rows * nonnull_share);
    const double distinct = estimate_distinct(double(n), double(d), double(f1), total);

    // Common: kept as the server keeps its most common values. Every obj of the sample, when
    // each occurs more than once and all fit in the list; otherwise those that occur more than
    // once, most common first, cut after the last that is significantly more common than the
    // others would be on average.
    std::stable_sort(runs, runs + d, [](const ObjCount& a, const ObjCount& b) { return a.count > b.count; });
    const int target =
        std::max(1, stats->attr->attstattarget < 0 ? default_statistics_target : stats->attr->attstattarget);
    const int common =
        common_objects(runs, d, target, distinct, double(stats->stanullfrac), sample_rows, total_rows);

    // The other obj of the sample, in order, in place of the sample itself: the histogram's
    // bounds come from them.
    auto* const common_sorted =
        static_cast<std::int64_t*>(palloc(sizeof(std::int64_t) * std::size_t(common) + 1));
    for (int i = 0; i < common; ++i) common_sorted[i] = runs[i].obj;
    std::sort(common_sorted, common_sorted + common);
    int others = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::binary_search(common_sorted, common_sorted + common, objs[i])) objs[others++] = objs[i];
    }
    const int bounds = others >= 2 ? std::min(others, target + 1) : 0;

    const MemoryContext caller = MemoryContextSwitchTo(stats->anl_context);
    auto* const numbers = static_cast<float4*>(palloc(sizeof(float4) * std::size_t(common + 1)));
    auto* const values = static_cast<Datum*>(palloc(sizeof(Datum) * std::size_t(common + bounds + 2)));
    MemoryContextSwitchTo(caller);
    numbers[0] = float4(distinct);
    values[0] = Int64GetDatum(min);
    values[1] = Int64GetDatum(max);
    const double sample_share = nonnull_share / double(n);
    for (int i = 0; i < common; ++i) {
        numbers[i + 1] = float4(double(runs[i].count) * sample_share);
        values[i + 2] = Int64GetDatum(runs[i].obj);
    }
    for (int j = 0; j < bounds; ++j) {
        const std::int64_t at = std::int64_t(j) * (others - 1) / (bounds - 1);
        values[common + 2 + j] = Int64GetDatum(objs[at]);
    }
    stats->stakind[slot] = obj_stakind;
    stats->staop[slot] = InvalidOid;
    stats->stacoll[slot] = InvalidOid;
    stats->stanumbers[slot] = numbers;
    stats->numnumbers[slot] = common + 1;
    stats->stavalues[slot] = values;
    stats->numvalues[slot] = common + bounds + 2;
    stats->statypid[slot] = INT8OID;
    stats->statyplen[slot] = sizeof(std::int64_t);
    stats->statypbyval[slot] = FLOAT8PASSBYVAL;
    stats->statypalign[slot] = TYPALIGN_DOUBLE;
    pfree(common_sorted);
    pfree(runs);
    pfree(objs);
}

}  // namespace

namespace {

// How many of the candidates (sample counts, most common first) are kept as common: the least
// common candidate is kept when its count lies more than two standard deviations (of a count
// drawn without replacement from the whole table) above the count an obj outside the list
// would have on average; otherwise it is dropped and the next one is tried.
int significant_common(const ObjCount* candidates, int count, double distinct, double null_share,
                       int sample_rows, double total_rows) noexcept {
    double counted = 0;
    for (int i = 0; i + 1 < count; ++i) counted += candidates[i].count;
    const double n = sample_rows, population = std::max(total_rows, n);
    while (count > 0) {
        const double rest = std::clamp(1.0 - counted / n - null_share, 0.0, 1.0);
        const double others = distinct - (count - 1);
        const double average = others > 1 ? rest / others : rest;
        const double found = candidates[count - 1].count;
        const double in_table = population * found / n;
        const double variance = n * in_table * (population - in_table) * (population - n) /
                                (population * population * std::max(1.0, population - 1));
        if (found > average * n + 2 * std::sqrt(std::max(0.0, variance)) + 0.5) break;
        --count;
        if (count > 0) counted -= candidates[count - 1].count;
    }
    return count;
}

}  // namespace

int common_objects(const ObjCount* runs, int d, int target, double distinct, double null_share,
                   int sample_rows, double total_rows) noexcept {
    int repeated = 0;
    while (repeated < d && runs[repeated].count >= 2) ++repeated;
    if (repeated == d && d <= target) return d;
    return significant_common(runs, std::min(repeated, target), distinct, null_share, sample_rows,
                              total_rows);
}

namespace {

// A column's slot as read from one version of its pg_statistic row.
struct KeptStats {
    Oid relation;
    AttrNumber attribute;
    bool inherited;
    ItemPointerData place;
    TransactionId writer;
    bool present;
    ObjStats stats;
};

constexpr int kept_capacity = 64;
KeptStats kept[kept_capacity];
int kept_count = 0;
MemoryContext kept_context = nullptr;

bool same_place(const ItemPointerData& a, const ItemPointerData& b) noexcept {
    return ItemPointerGetBlockNumberNoCheck(&a) == ItemPointerGetBlockNumberNoCheck(&b) &&
           ItemPointerGetOffsetNumberNoCheck(&a) == ItemPointerGetOffsetNumberNoCheck(&b);
}

void forget_kept() {
    kept_count = 0;
    if (kept_context != nullptr) MemoryContextReset(kept_context);
}

// Decodes the slot of statistics into *stats, its arrays copied into context.
bool decode_obj_stats(HeapTuple statistics, MemoryContext context, ObjStats* stats) {
    AttStatsSlot slot{};
    if (!get_attstatsslot(&slot, statistics, obj_stakind, InvalidOid,
                          ATTSTATSSLOT_VALUES | ATTSTATSSLOT_NUMBERS))
        return false;
    const bool valid = slot.nnumbers >= 1 && slot.nvalues >= slot.nnumbers + 1 && slot.valuetype == INT8OID &&
                       slot.numbers[0] >= 1;
    if (valid) {
        // Raw host calls: nothing but trivially destructible objects is live.
        const MemoryContext caller = MemoryContextSwitchTo(context);
        auto* const values = static_cast<Datum*>(palloc(sizeof(Datum) * std::size_t(slot.nvalues)));
        auto* const numbers = static_cast<float4*>(palloc(sizeof(float4) * std::size_t(slot.nnumbers)));
        auto* const by_obj = static_cast<CommonObj*>(palloc(sizeof(CommonObj) * std::size_t(slot.nnumbers)));
        MemoryContextSwitchTo(caller);
        std::copy(slot.values, slot.values + slot.nvalues, values);
        std::copy(slot.numbers, slot.numbers + slot.nnumbers, numbers);
        stats->distinct = double(numbers[0]);
        stats->min = DatumGetInt64(values[0]);
        stats->max = DatumGetInt64(values[1]);
        stats->common_count = slot.nnumbers - 1;
        stats->common = values + 2;
        stats->shares = numbers + 1;
        stats->bound_count = slot.nvalues - 2 - stats->common_count;
        stats->bounds = stats->common + stats->common_count;
        double common_share = 0;
        for (int i = 0; i < stats->common_count; ++i) {
            by_obj[i] = CommonObj{DatumGetInt64(stats->common[i]), i, double(stats->shares[i])};
            common_share += double(stats->shares[i]);
        }
        std::sort(by_obj, by_obj + stats->common_count, [](const CommonObj& a, const CommonObj& b) {
            return a.obj != b.obj ? a.obj < b.obj : a.position < b.position;
        });
        stats->common_by_obj = by_obj;
        stats->common_share = common_share;
    }
    free_attstatsslot(&slot);
    return valid;
}

}  // namespace

bool read_obj_stats(HeapTuple statistics, ObjStats* stats) {
    if (statistics == nullptr) return false;
    *stats = ObjStats{};
    // A tuple that is no catalog row (a statistics hook may make one) is decoded for this call
    // only, in the planner's memory.
    if (!ItemPointerIsValid(&statistics->t_self) || statistics->t_data == nullptr)
        return decode_obj_stats(statistics, CurrentMemoryContext, stats);
    watch_catalog();
    if (statistics_changed()) forget_kept();
    const auto* const row = reinterpret_cast<Form_pg_statistic>(GETSTRUCT(statistics));
    const TransactionId writer = HeapTupleHeaderGetRawXmin(statistics->t_data);
    for (int i = 0; i < kept_count; ++i) {
        const KeptStats& entry = kept[i];
        if (entry.relation == row->starelid && entry.attribute == row->staattnum &&
            entry.inherited == row->stainherit) {
            if (same_place(entry.place, statistics->t_self) && entry.writer == writer) {
                *stats = entry.stats;
                return entry.present;
            }
            // Another version of the row: everything kept is read again.
            forget_kept();
            break;
        }
    }
    if (kept_context == nullptr)
        kept_context =
            AllocSetContextCreate(TopMemoryContext, "vela planner statistics", ALLOCSET_SMALL_SIZES);
    if (kept_count == kept_capacity) forget_kept();
    const bool present = decode_obj_stats(statistics, kept_context, stats);
    kept[kept_count++] = KeptStats{row->starelid, row->staattnum, row->stainherit, statistics->t_self,
                                   writer,        present,        *stats};
    return present;
}

// The type's analysis function: the standard analysis, with the obj slot added after it.
Datum typanalyze(FunctionCallInfo fcinfo, SqlName name) {
    const std::optional<VacAttrStats*> stats =
        take_arg(frame::frame_arg_value<VacAttrStats*>(fcinfo, 0), origin, name, " argument parsing: ");
    if (!stats || *stats == nullptr) return BoolGetDatum(false);
    VacAttrStats* const attribute = *stats;
    return frame::host_call([attribute]() -> Datum {
        if (!std_typanalyze(attribute)) return BoolGetDatum(false);
        auto* const extra = static_cast<AnalyzeExtra*>(palloc(sizeof(AnalyzeExtra)));
        *extra = AnalyzeExtra{attribute->compute_stats, attribute->extra_data};
        attribute->extra_data = extra;
        attribute->compute_stats = compute_obj_stats;
        return BoolGetDatum(true);
    });
}

}  // namespace vela
