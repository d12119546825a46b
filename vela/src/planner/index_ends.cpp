// The actual ends of a vela column, from the first and the last entry of a b-tree on it.

#include "planner/index_ends.hpp"

#include "planner/estimates.hpp"
#include "value/vela.hpp"

namespace vela {

namespace {

// Heap pages a search may visit to find a visible entry at one end, as the server bounds its own
// search: past it, the statistics' end stands.
constexpr int visited_pages_limit = 100;

// A plain b-tree with column as its first key, in the type's default family, that can return it.
const IndexOptInfo* end_index(const VariableStatData& column) {
    if (column.var == nullptr || !IsA(column.var, Var) || column.rel == nullptr) return nullptr;
    const auto* const var = castNode(Var, column.var);
    if (var->varno != int(column.rel->relid)) return nullptr;
    const Oid family = lookup_type_cache(column.vartype, TYPECACHE_BTREE_OPFAMILY)->btree_opf;
    ListCell* cell;
    foreach (cell, column.rel->indexlist) {
        const auto* const index = static_cast<const IndexOptInfo*>(lfirst(cell));
        if (index->relam == BTREE_AM_OID && index->indpred == NIL && !index->hypothetical &&
            index->ncolumns >= 1 && index->indexkeys[0] == var->varattno && index->sortopfamily != nullptr &&
            index->sortopfamily[0] == family && index->canreturn[0])
            return index;
    }
    return nullptr;
}

// The obj of the first visible entry from one end of the index: the entries of rows no query
// can see any longer are passed over (they may be many, after a large delete).
bool read_end(Relation heap, Relation index, ScanDirection direction, std::int64_t* obj) {
    SnapshotData snapshot;
    InitNonVacuumableSnapshot(snapshot, GlobalVisTestFor(heap));
    ScanKeyData not_null;
    ScanKeyEntryInitialize(&not_null, SK_ISNULL | SK_SEARCHNOTNULL, 1, InvalidStrategy, InvalidOid,
                           InvalidOid, InvalidOid, Datum{0});
    IndexScanDesc scan = index_beginscan(heap, index, &snapshot, 1, 0);
    scan->xs_want_itup = true;
    index_rescan(scan, &not_null, 1, nullptr, 0);
    TupleTableSlot* const slot = table_slot_create(heap, nullptr);
    Buffer map = InvalidBuffer;
    BlockNumber last_block = InvalidBlockNumber;
    int visited = 0;
    bool found = false;
    ItemPointer tid;
    while ((tid = index_getnext_tid(scan, direction)) != nullptr) {
        const BlockNumber block = ItemPointerGetBlockNumber(tid);
        if (!VM_ALL_VISIBLE(heap, block, &map)) {
            const bool visible = index_fetch_heap(scan, slot);
            ExecClearTuple(slot);
            if (!visible) {
                if (block != last_block && ++visited > visited_pages_limit) break;
                last_block = block;
                continue;
            }
        }
        if (scan->xs_itup == nullptr) break;
        bool is_null = false;
        const Datum value = index_getattr(scan->xs_itup, 1, scan->xs_itupdesc, &is_null);
        if (!is_null) {
            *obj = reinterpret_cast<const Vela*>(DatumGetPointer(value))->obj;
            found = true;
        }
        break;
    }
    if (map != InvalidBuffer) ReleaseBuffer(map);
    index_endscan(scan);
    ExecDropSingleTupleTableSlot(slot);
    return found;
}

}  // namespace

bool actual_obj_ends(PlannerInfo* root, const VariableStatData& column, ObjEnds* ends) {
    if (root == nullptr) return false;
    const IndexOptInfo* const index = end_index(column);
    if (index == nullptr) return false;
    const RangeTblEntry* const table = planner_rt_fetch(column.rel->relid, root);
    if (table->rtekind != RTE_RELATION || table->relkind == RELKIND_PARTITIONED_TABLE) return false;
    // The planner holds its locks on the table and its indexes already.
    Relation heap = table_open(table->relid, NoLock);
    Relation index_relation = index_open(index->indexoid, NoLock);
    const ScanDirection first = index->reverse_sort[0] ? BackwardScanDirection : ForwardScanDirection;
    const ScanDirection last = index->reverse_sort[0] ? ForwardScanDirection : BackwardScanDirection;
    const bool found =
        read_end(heap, index_relation, first, &ends->min) && read_end(heap, index_relation, last, &ends->max);
    index_close(index_relation, NoLock);
    table_close(heap, NoLock);
    return found;
}

}  // namespace vela
