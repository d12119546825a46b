// The backend's copy of the registry of targets, and the extension's objects the foreign keys
// name. Both are read on first use and dropped by the relcache invalidations of the registry
// table and of every target (a change of the registry is made by the extension's functions,
// which invalidate the registry table's relcache entry; a trigger created or dropped on a target,
// a rename, a drop or an ALTER of a target invalidates the target's). Invalidation callbacks only
// clear a flag.

#include "references/registry.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "call/boundary.hpp"
#include "extension.hpp"
#include "fault/fault.hpp"
#include "host/host_guard.hpp"
#include "references/server_calls.hpp"

namespace vela::references {

namespace {

// Answers which table and key column stand behind an object, from two layers of state kept per
// backend: the extension's OIDs and, built with them, the target maps. target_of_obj,
// target_of_table and all_targets first call ensure_loaded, which reloads whichever layer has its
// flag down, objects before targets. The pointers in by_table lead into by_obj, so the two maps
// are cleared together. A Target pointer handed out is good only until the next reload, which a
// later lookup can set off; code that needs the target for longer should copy it.
struct Cache {
    bool objects_valid = false;
    bool targets_valid = false;
    bool callback_registered = false;
    ExtensionObjects objects{};
    std::unordered_map<std::int64_t, Target> by_obj;
    // The target of a table, or nullptr for a table known to hold no object's rows.
    std::unordered_map<Oid, const Target*> by_table;
    // Key columns as numbered in partitions: (partition, registered table) -> number.
    std::unordered_map<Oid, AttrNumber> partition_keys;
};

Cache& cache() {
    static Cache the_cache;
    return the_cache;
}

void on_relcache_invalidation(Datum, Oid relid) noexcept {
    Cache& c = cache();
    // InvalidOid means that the whole relcache was reset, so nothing can be kept. A change of the
    // registry table also drops both layers.
    if (relid == InvalidOid || (c.objects_valid && relid == c.objects.registry)) {
        c.objects_valid = false;
        c.targets_valid = false;
        return;
    }
    // by_table also holds partitions and tables looked up without finding a target, so a change to
    // one of those, such as being attached as a partition, drops the stored answer too. The maps
    // themselves stay, and pointers already handed out survive until the reload.
    if (c.targets_valid && c.by_table.count(relid) != 0) c.targets_valid = false;
}

void register_callback_once() {
    Cache& c = cache();
    if (c.callback_registered) return;
    // The server has no call to unregister such a callback and only a fixed number of slots, hence
    // the flag. It is set afterwards, so an error here leaves the registration to be tried again.
    frame::host_call([] { CacheRegisterRelcacheCallback(on_relcache_invalidation, Datum{0}); });
    c.callback_registered = true;
}

Oid function_in(Oid schema, const char* schema_name, const char* name, Oid extension) {
    // Trigger functions are declared without parameters, hence the count 0. The last argument
    // makes a missing function come back as InvalidOid, so that the error below can name it.
    const Oid fn = frame::host_call([&] {
        List* const qualified = list_make2(makeString(pstrdup(schema_name)), makeString(pstrdup(name)));
        return LookupFuncName(qualified, 0, nullptr, true);
    });
    // The name alone is not enough: a function of the same name that someone else created in the
    // schema is not a member of the extension and is refused.
    const bool member = fn != InvalidOid && frame::host_call([&] {
                            return getExtensionOfObject(ProcedureRelationId, fn) == extension;
                        });
    if (!member) {
        fault::raise_fault_owned(std::string("the extension's function ") + name +
                                 "() is missing from its schema");
    }
    (void)schema;
    return fn;
}

void load_objects() {
    Cache& c = cache();
    const Oid extension = frame::host_call([] { return get_extension_oid(VELA_EXTENSION_NAME, true); });
    if (extension == InvalidOid) {
        frame::raise_server_error(origin, "vela's foreign keys need the extension vela in this database");
    }
    // Everything is gathered in a local and copied to the cache at the end, so a failure on the
    // way leaves no half-filled set of OIDs.
    ExtensionObjects found{};
    found.schema = frame::host_call([&] {
        Oid schema = InvalidOid;
        const Relation rel = table_open(ExtensionRelationId, AccessShareLock);
        ScanKeyData key;
        ScanKeyInit(&key, Anum_pg_extension_oid, BTEqualStrategyNumber, F_OIDEQ, ObjectIdGetDatum(extension));
        const SysScanDesc scan = systable_beginscan(rel, ExtensionOidIndexId, true, nullptr, 1, &key);
        const HeapTuple tuple = systable_getnext(scan);
        if (HeapTupleIsValid(tuple))
            schema = reinterpret_cast<const FormData_pg_extension*>(GETSTRUCT(tuple))->extnamespace;
        systable_endscan(scan);
        table_close(rel, AccessShareLock);
        return schema;
    });
    const char* const schema_name = frame::host_call([&] { return get_namespace_name(found.schema); });
    found.registry = frame::host_call([&] { return get_relname_relid("vela_targets", found.schema); });
    if (found.registry == InvalidOid) fault::raise_fault("the registry table vela_targets is missing");
    found.check_fn = function_in(found.schema, schema_name, "vela_ref_check", extension);
    found.action_fn = function_in(found.schema, schema_name, "vela_ref_action", extension);
    found.guard_fn = function_in(found.schema, schema_name, "vela_target_guard", extension);
    found.vela_type = frame::host_call([&] {
        return GetSysCacheOid2(TYPENAMENSP, Anum_pg_type_oid, CStringGetDatum("vela"),
                               ObjectIdGetDatum(found.schema));
    });
    // The operator is looked up with vela on both sides and in the extension's schema, so the
    // search_path has no say in which = is found.
    found.equal_op = frame::host_call([&] {
        List* const qualified = list_make2(makeString(pstrdup(schema_name)), makeString(pstrdup("=")));
        return OpernameGetOprid(qualified, found.vela_type, found.vela_type);
    });
    if (found.vela_type == InvalidOid || found.equal_op == InvalidOid) {
        fault::raise_fault("the type vela or its operator = is missing from the extension's schema");
    }
    c.objects = found;
}

struct RegistryRow {
    std::int64_t obj;
    Oid table;
};

std::vector<RegistryRow> read_registry(Oid registry) {
    std::vector<RegistryRow> found;
    scan_rows(registry, InvalidOid, 0, nullptr, [&](HeapTuple tuple, TupleDesc descriptor) {
        const RegistryRow row = frame::host_call([&] {
            bool obj_null = false;
            bool table_null = false;
            // Columns are read by number, 1 for the obj and 2 for the table, so the registry table
            // has to keep this order.
            const Datum obj = heap_getattr(tuple, 1, descriptor, &obj_null);
            const Datum table = heap_getattr(tuple, 2, descriptor, &table_null);
            // A row with a null in either column is marked with InvalidOid and left out below.
            if (obj_null || table_null) return RegistryRow{0, InvalidOid};
            return RegistryRow{DatumGetInt64(obj), DatumGetObjectId(table)};
        });
        if (row.table != InvalidOid) found.push_back(row);
    });
    return found;
}

// The key column that the target's anchor trigger names, or InvalidAttrNumber when the table
// has no such trigger of the extension's.
AttrNumber anchored_key(Oid table, Oid guard_fn) {
    return frame::host_call([&] {
        AttrNumber key = InvalidAttrNumber;
        const Relation triggers = table_open(TriggerRelationId, AccessShareLock);
        ScanKeyData keys[2];
        ScanKeyInit(&keys[0], Anum_pg_trigger_tgrelid, BTEqualStrategyNumber, F_OIDEQ,
                    ObjectIdGetDatum(table));
        ScanKeyInit(&keys[1], Anum_pg_trigger_tgname, BTEqualStrategyNumber, F_NAMEEQ,
                    CStringGetDatum(anchor_trigger_name));
        const SysScanDesc scan =
            systable_beginscan(triggers, TriggerRelidNameIndexId, true, nullptr, 2, keys);
        const HeapTuple tuple = systable_getnext(scan);
        if (HeapTupleIsValid(tuple)) {
            const auto* const form = reinterpret_cast<const FormData_pg_trigger*>(GETSTRUCT(tuple));
            // The trigger must run the guard function as well as bear the name, and list exactly
            // one column. That column's number is the target's key.
            if (form->tgfoid == guard_fn && form->tgattr.dim1 == 1) key = form->tgattr.values[0];
        }
        systable_endscan(scan);
        table_close(triggers, AccessShareLock);
        return key;
    });
}

void load_targets() {
    Cache& c = cache();
    // The registry is read before the maps are cleared, so an error while reading leaves them
    // whole.
    const std::vector<RegistryRow> rows = read_registry(c.objects.registry);
    c.by_obj.clear();
    c.by_table.clear();
    c.partition_keys.clear();
    for (const RegistryRow& row : rows) {
        const bool exists =
            frame::host_call([&] { return SearchSysCacheExists1(RELOID, ObjectIdGetDatum(row.table)); });
        if (!exists) continue;  // a dropped table holds nothing
        // KeyKind::int8 is only a filler while the key is unknown, so key has to be tested before
        // key_kind is used.
        Target target{row.obj, row.table, anchored_key(row.table, c.objects.guard_fn), KeyKind::int8};
        if (target.key != InvalidAttrNumber) {
            const Oid type = frame::host_call([&] { return get_atttype(row.table, target.key); });
            const std::optional<KeyKind> kind = key_kind_of_type(type);
            if (kind) {
                target.key_kind = *kind;
            } else {
                // A column of a type that cannot be a key counts as no key at all. The target is
                // still stored, so its obj stays registered, only without a usable column.
                target.key = InvalidAttrNumber;
            }
        }
        c.by_obj[row.obj] = target;
    }
    // This waits until by_obj is complete. Elements of an unordered_map keep their address while
    // it grows, so the pointers hold until the next clear.
    for (const auto& [obj, target] : c.by_obj) c.by_table[target.table] = &target;
}

// Marks what is being read valid before it is read, so that an invalidation that arrives while
// it is read (the server takes them in at every lock) has it read again next time; a failure on
// the way leaves it invalid.
struct Loading {
    bool& valid;
    bool done = false;
    explicit Loading(bool& flag) noexcept : valid(flag) { valid = true; }
    // Runs on exceptions as well, which is how a failed load is undone. After a load that went
    // through it leaves the flag alone: if an invalidation cleared it midway, it stays cleared.
    ~Loading() {
        if (!done) valid = false;
    }
};

void ensure_objects() {
    // The callback has to be in place before anything is read, or a change between the reading and
    // the registration would go unnoticed.
    register_callback_once();
    Cache& c = cache();
    if (c.objects_valid) return;
    // The targets were read with the old registry and guard function OIDs, so they go along with
    // the objects.
    c.targets_valid = false;
    Loading loading(c.objects_valid);
    load_objects();
    loading.done = true;
}

// Each layer is loaded at most once per call. If an invalidation arrives meanwhile, the caller
// works with what was just read and the next call reads again.
void ensure_loaded() {
    ensure_objects();
    Cache& c = cache();
    if (c.targets_valid) return;
    Loading loading(c.targets_valid);
    load_targets();
    loading.done = true;
}

}  // namespace

// The reference leads into the cache and is overwritten in place by a later reload.
const ExtensionObjects& extension_objects() {
    ensure_objects();
    return cache().objects;
}

const Target* target_of_obj(std::int64_t obj) {
    ensure_loaded();
    const Cache& c = cache();
    const auto found = c.by_obj.find(obj);
    return found == c.by_obj.end() ? nullptr : &found->second;
}

const Target* target_of_table(Oid table) {
    ensure_loaded();
    Cache& c = cache();
    // A hit may be a stored nullptr, which means the table is known to have no target.
    if (const auto found = c.by_table.find(table); found != c.by_table.end()) return found->second;
    // A partition: the target is its nearest registered ancestor.
    const Target* target = nullptr;
    const bool is_partition = frame::host_call([&] { return get_rel_relispartition(table); });
    if (is_partition) {
        // The server lists the direct parent first and the root last, so the first match is the
        // nearest. An ancestor stored with nullptr does not end the loop.
        List* const ancestors = frame::host_call([&] { return get_partition_ancestors(table); });
        const int count = list_length(ancestors);
        for (int i = 0; i < count && target == nullptr; ++i) {
            const Oid ancestor = list_nth_oid(ancestors, i);
            if (const auto found = c.by_table.find(ancestor); found != c.by_table.end())
                target = found->second;
        }
    }
    // The answer is kept even when it is nullptr, so tables without a target cost the catalog
    // lookups once per load.
    c.by_table[table] = target;
    return target;
}

std::vector<Target> all_targets() {
    // Copies are returned, so the caller can keep them over a reload. Sorting by obj gives an
    // order that does not depend on the hash map.
    ensure_loaded();
    std::vector<Target> found;
    for (const auto& [obj, target] : cache().by_obj) found.push_back(target);
    std::sort(found.begin(), found.end(), [](const Target& a, const Target& b) { return a.obj < b.obj; });
    return found;
}

AttrNumber key_in(const Target& target, Oid table) {
    if (table == target.table || target.key == InvalidAttrNumber) return target.key;
    Cache& c = cache();
    if (const auto found = c.partition_keys.find(table); found != c.partition_keys.end())
        return found->second;
    // A partition can number its columns differently from its parent, for instance after dropped
    // columns: the key may be column 1 in the target and 3 in the partition. The name is the same
    // in both, so the number is found through it and kept until the targets are reloaded.
    const AttrNumber key = frame::host_call([&] {
        const char* const name = get_attname(target.table, target.key, false);
        return get_attnum(table, name);
    });
    c.partition_keys[table] = key;
    return key;
}

// Only the flags fall; the maps stay as they are until the next lookup reloads them.
void forget_targets() noexcept {
    Cache& c = cache();
    c.targets_valid = false;
    c.objects_valid = false;
}

// The type's OID has to match exactly: a domain over integer has an OID of its own and gives
// nothing, which load_targets treats as an unknown key.
std::optional<KeyKind> key_kind_of_type(Oid type) noexcept {
    switch (type) {
        case INT2OID: return KeyKind::int2;
        case INT4OID: return KeyKind::int4;
        case INT8OID: return KeyKind::int8;
        case UUIDOID: return KeyKind::uuid;
        default: return std::nullopt;
    }
}

// These are the SQL names of the types; "?" is reached only by a value outside the enum.
const char* key_kind_name(KeyKind kind) noexcept {
    switch (kind) {
        case KeyKind::int2: return "smallint";
        case KeyKind::int4: return "integer";
        case KeyKind::int8: return "bigint";
        case KeyKind::uuid: return "uuid";
    }
    return "?";
}

}  // namespace vela::references
