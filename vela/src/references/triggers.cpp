// vela_ref_check, vela_ref_action and vela_target_guard: the triggers of the foreign keys
// (foreign_key.hpp says which trigger sits where). They do what the server's own foreign keys
// do, with the same queries, locks, snapshots and users: the referencing side looks up the
// target's row FOR KEY SHARE as the target's owner; the target side looks for referencing rows
// FOR KEY SHARE, or deletes or updates them, as the referencing table's owner, with the latest
// snapshot and the transaction's as a cross-check under REPEATABLE READ and SERIALIZABLE. The
// plans are prepared once for the backend and kept; the target of an object comes from the
// backend's copy of the registry.

#include <cstring>
#include <optional>
#include <string>

#include "arg_read.hpp"
#include "extension.hpp"
#include "fault/fault.hpp"
#include "host/host_guard.hpp"
#include "operations.hpp"
#include "references/foreign_key.hpp"
#include "references/registry.hpp"
#include "references/server_calls.hpp"

namespace vela {

namespace references {
namespace {

enum PlanKind : std::uint32_t {
    find_target_row = 1,
    find_referencing_row,
    delete_referencing_rows,
    update_referencing_rows,
    null_referencing_rows,
    default_referencing_rows,
};

TriggerData* trigger_data(FunctionCallInfo fcinfo, SqlName name) {
    if (fcinfo == nullptr || !CALLED_AS_TRIGGER(fcinfo)) {
        frame::raise_server_error(origin, name, ": not called as a trigger");
    }
    return reinterpret_cast<TriggerData*>(fcinfo->context);
}

void require_row_after(const TriggerData* data, SqlName name) {
    if (!TRIGGER_FIRED_AFTER(data->tg_event) || !TRIGGER_FIRED_FOR_ROW(data->tg_event) ||
        data->tg_trigger->tgnattr > 1) {
        frame::raise_server_error(origin, name,
                                  ": must be fired AFTER ... FOR EACH ROW by a foreign key's trigger");
    }
}

struct Column {
    bool is_null;
    Datum value;
};

Column column_of(TupleTableSlot* slot, AttrNumber column) {
    return frame::host_call([&] {
        bool is_null = false;
        const Datum value = slot_getattr(slot, column, &is_null);
        return Column{is_null, value};
    });
}

std::string trigger_arg(const Trigger* trigger, int position) {
    if (position >= trigger->tgnargs) return {};
    return trigger->tgargs[position];
}

Oid key_type_oid(KeyKind kind) noexcept {
    switch (kind) {
        case KeyKind::int2: return INT2OID;
        case KeyKind::int4: return INT4OID;
        case KeyKind::int8: return INT8OID;
        case KeyKind::uuid: return UUIDOID;
    }
    return InvalidOid;
}

bool is_partitioned(Oid table) {
    return frame::host_call([&] { return get_rel_relkind(table) == RELKIND_PARTITIONED_TABLE; });
}

std::string from_table(Oid table) { return (is_partitioned(table) ? "" : "ONLY ") + qualified_table(table); }

// SELECT 1 FROM [ONLY] target x WHERE x.key = $1 FOR KEY SHARE OF x, as the server looks up the
// referenced row; detect_new_rows for a look-up from the target side.
bool target_row_exists(const Target& target, Datum key, bool detect_new_rows) {
    const PlanKey plan_key{find_target_row, target.table, InvalidOid, target.key, 0};
    SPIPlanPtr plan = kept_plan(plan_key);
    if (plan == nullptr) {
        const std::string query = "SELECT 1 FROM " + from_table(target.table) + " x WHERE x." +
                                  quoted_column(target.table, target.key) +
                                  " OPERATOR(pg_catalog.=) $1 FOR KEY SHARE OF x";
        Oid types[1] = {key_type_oid(target.key_kind)};
        plan = keep_plan(plan_key, query, 1, types);
    }
    Datum values[1] = {key};
    // A partitioned target is looked up with a fresh snapshot, as the server does for its own.
    return run_plan(plan, target.table, values, " ", detect_new_rows || is_partitioned(target.table), 1,
                    SPI_OK_SELECT) > 0;
}

}  // namespace
}  // namespace references

using namespace references;

Datum ref_check(FunctionCallInfo fcinfo, SqlName name) {
    TriggerData* const data = trigger_data(fcinfo, name);
    require_row_after(data, name);
    if (!TRIGGER_FIRED_BY_INSERT(data->tg_event) && !TRIGGER_FIRED_BY_UPDATE(data->tg_event)) {
        frame::raise_server_error(origin, name, ": must be fired by INSERT or UPDATE");
    }
    const Trigger* const trigger = data->tg_trigger;
    if (trigger->tgnattr != 1)
        frame::raise_server_error(origin, name, ": must be fired by UPDATE OF one column");
    const Relation relation = data->tg_relation;
    const bool is_update = TRIGGER_FIRED_BY_UPDATE(data->tg_event);
    TupleTableSlot* const slot = is_update ? data->tg_newslot : data->tg_trigslot;
    // A row deleted or updated again since is not checked: its latest version is, or nothing.
    const bool live =
        frame::host_call([&] { return table_tuple_satisfies_snapshot(relation, slot, SnapshotSelf); });
    if (!live) return PointerGetDatum(nullptr);
    const AttrNumber column = trigger->tgattr[0];
    const Column reference = column_of(slot, column);
    if (reference.is_null) return PointerGetDatum(nullptr);  // MATCH SIMPLE: NULL refers to nothing
    const Vela value = *reinterpret_cast<const Vela*>(DatumGetPointer(reference.value));
    if (is_update) {
        // An unchanged reference of a row that an earlier transaction wrote was checked then.
        const Column old = column_of(data->tg_trigslot, column);
        if (!old.is_null &&
            std::memcmp(DatumGetPointer(old.value), DatumGetPointer(reference.value), sizeof(Vela)) == 0) {
            const bool own = frame::host_call([&] {
                bool is_null = false;
                const Datum xmin =
                    slot_getsysattr(data->tg_trigslot, MinTransactionIdAttributeNumber, &is_null);
                return !is_null && TransactionIdIsCurrentTransactionId(DatumGetTransactionId(xmin));
            });
            if (!own) return PointerGetDatum(nullptr);
        }
    }
    const std::string constraint = trigger->tgname;
    // The look-up locks the target's row, and with it the table: a change of the registry that
    // committed while it waited is seen once it holds the lock, and the reference is checked
    // again against the registry as it is then.
    for (int attempt = 0;; ++attempt) {
        const Target* const target = target_of_obj(value.obj);
        if (target == nullptr) {
            raise_missing_reference(RelationGetRelid(relation), column, constraint, value, nullptr);
        }
        if (target->key == InvalidAttrNumber) raise_lost_key(*target);
        const Target found_target = *target;
        const std::optional<Datum> key = key_of_reference(value, found_target.key_kind);
        if (!key)
            raise_missing_reference(RelationGetRelid(relation), column, constraint, value, &found_target);
        spi_connect();
        const bool exists = target_row_exists(found_target, *key, false);
        spi_finish();
        if (!exists)
            raise_missing_reference(RelationGetRelid(relation), column, constraint, value, &found_target);
        const Target* const now = target_of_obj(value.obj);
        if (now != nullptr && now->table == found_target.table && now->key == found_target.key) break;
        if (attempt == 3) fault::raise_fault("the registry of targets kept changing during a check");
    }
    return PointerGetDatum(nullptr);
}

namespace references {
namespace {

// The key whose target trigger this is, as its check trigger on the referencing table defines
// it: the referencing column (so that a rename of the column is followed) and the actions, which
// only the owner of the referencing table decides (a trigger on the target says nothing that
// counts). Nothing when the key is gone.
struct KeyOfTarget {
    AttrNumber column;
    Action on_delete;
    Action on_update;
};

std::optional<KeyOfTarget> key_of_target_trigger(Oid referencing_table, const std::string& constraint) {
    const Oid check_fn = extension_objects().check_fn;
    return frame::host_call([&]() -> std::optional<KeyOfTarget> {
        const Relation rel = table_open(referencing_table, RowShareLock);
        std::optional<KeyOfTarget> found;
        const TriggerDesc* const triggers = rel->trigdesc;
        for (int i = 0; triggers != nullptr && i < triggers->numtriggers; ++i) {
            const Trigger& trigger = triggers->triggers[i];
            if (trigger.tgfoid != check_fn || trigger.tgnattr != 1 || trigger.tgnargs != 3 ||
                std::strcmp(trigger.tgname, constraint.c_str()) != 0) {
                continue;
            }
            const std::optional<Action> on_delete = action_of_text(trigger.tgargs[0]);
            const std::optional<Action> on_update = action_of_text(trigger.tgargs[1]);
            if (on_delete && on_update) found = KeyOfTarget{trigger.tgattr[0], *on_delete, *on_update};
            break;
        }
        table_close(rel, NoLock);
        return found;
    });
}

// A query on the referencing table by the reference $1 (and $2, the new reference, for an update).
SPIPlanPtr referencing_plan(PlanKind kind, Oid table, AttrNumber column) {
    const PlanKey plan_key{kind, table, InvalidOid, column, 0};
    SPIPlanPtr plan = kept_plan(plan_key);
    if (plan != nullptr) return plan;
    const ExtensionObjects& objects = extension_objects();
    const std::string ref = quoted_column(table, column);
    const std::string where = " WHERE x." + ref + " OPERATOR(" + in_schema(objects.schema, "=") + ") $1";
    const std::string only = is_partitioned(table) ? "" : "ONLY ";
    std::string query;
    switch (kind) {
        case find_referencing_row:
            query = "SELECT 1 FROM " + only + qualified_table(table) + " x" + where + " FOR KEY SHARE OF x";
            break;
        case delete_referencing_rows:
            query = "DELETE FROM " + only + qualified_table(table) + " x" + where;
            break;
        case update_referencing_rows:
            query = "UPDATE " + only + qualified_table(table) + " x SET " + ref + " = $2" + where;
            break;
        case null_referencing_rows:
            query = "UPDATE " + only + qualified_table(table) + " x SET " + ref + " = NULL" + where;
            break;
        case default_referencing_rows:
            query = "UPDATE " + only + qualified_table(table) + " x SET " + ref + " = DEFAULT" + where;
            break;
        case find_target_row: fault::raise_fault("not a query of the referencing side");
    }
    Oid types[2] = {objects.vela_type, objects.vela_type};
    return keep_plan(plan_key, query, kind == update_referencing_rows ? 2 : 1, types);
}

}  // namespace
}  // namespace references

Datum ref_action(FunctionCallInfo fcinfo, SqlName name) {
    TriggerData* const data = trigger_data(fcinfo, name);
    require_row_after(data, name);
    const bool is_delete = TRIGGER_FIRED_BY_DELETE(data->tg_event);
    if (!is_delete && !TRIGGER_FIRED_BY_UPDATE(data->tg_event)) {
        frame::raise_server_error(origin, name, ": must be fired by DELETE or UPDATE");
    }
    const Trigger* const trigger = data->tg_trigger;
    if (trigger->tgnargs != 3)
        frame::raise_server_error(origin, name, ": the trigger's arguments are not a foreign key's");
    const std::string constraint = trigger_arg(trigger, 0);
    const Relation relation = data->tg_relation;
    const Oid table = RelationGetRelid(relation);
    const Target* const registered = target_of_table(table);
    if (registered == nullptr) return PointerGetDatum(nullptr);  // no longer a target: nothing refers here
    const Target target = *registered;
    if (target.key == InvalidAttrNumber) raise_lost_key(target);
    const AttrNumber key_column = key_in(target, table);
    const Column old_key = column_of(data->tg_trigslot, key_column);
    if (old_key.is_null) return PointerGetDatum(nullptr);
    std::optional<Vela> new_reference;
    if (!is_delete) {
        const Column new_key = column_of(data->tg_newslot, key_column);
        const bool by_value = target.key_kind != KeyKind::uuid;
        const bool same = !new_key.is_null && frame::host_call([&] {
            return datumIsEqual(old_key.value, new_key.value, by_value, by_value ? sizeof(Datum) : 16);
        });
        if (same) return PointerGetDatum(nullptr);
        if (!new_key.is_null) new_reference = reference_to(target.obj, target.key_kind, new_key.value);
    }
    const std::optional<Vela> old_reference = reference_to(target.obj, target.key_kind, old_key.value);
    if (!old_reference) return PointerGetDatum(nullptr);  // no vela value can name this row
    const Oid referencing_table = trigger->tgconstrrelid;
    if (referencing_table == InvalidOid) {
        frame::raise_server_error(origin, name, ": the trigger names no referencing table (FROM)");
    }
    const std::optional<KeyOfTarget> key = key_of_target_trigger(referencing_table, constraint);
    if (!key) return PointerGetDatum(nullptr);  // the key was dropped with its column or table
    // A row that an update of its key moved to another partition of the target leaves it by a
    // delete: its references follow ON UPDATE, as the server's own keys do.
    const bool moved = is_delete && frame::host_call([&] {
                           bool should_free = false;
                           const HeapTuple tuple =
                               ExecFetchSlotHeapTuple(data->tg_trigslot, false, &should_free);
                           const bool indicates = HeapTupleHeaderIndicatesMovedPartitions(tuple->t_data);
                           if (should_free) heap_freetuple(tuple);
                           return indicates;
                       });
    const Action action = is_delete && !moved ? key->on_delete : key->on_update;
    const AttrNumber* const column = &key->column;

    spi_connect();
    // NO ACTION lets a row that takes the place of the old one keep the references.
    if (action == Action::no_action && target_row_exists(target, old_key.value, true)) {
        spi_finish();
        return PointerGetDatum(nullptr);
    }
    Datum values[2] = {PointerGetDatum(&*old_reference), Datum{0}};
    char nulls[3] = {' ', ' ', '\0'};
    switch (action) {
        case Action::no_action:
        case Action::restricted: {
            const SPIPlanPtr plan = referencing_plan(find_referencing_row, referencing_table, *column);
            if (run_plan(plan, referencing_table, values, nulls, true, 1, SPI_OK_SELECT) > 0) {
                raise_still_referenced(table, key_column, target.key_kind, old_key.value, referencing_table,
                                       constraint);
            }
            break;
        }
        case Action::cascade:
            if (moved) {
                frame::raise_server_error(
                    origin, "update on table \"", table_name(table),
                    "\" cannot be cascaded by foreign key constraint \"", constraint, "\" on table \"",
                    table_name(referencing_table),
                    "\": the row moved to another partition, where its new key is not known");
            }
            if (is_delete) {
                const SPIPlanPtr plan = referencing_plan(delete_referencing_rows, referencing_table, *column);
                run_plan(plan, referencing_table, values, nulls, true, 0, SPI_OK_DELETE);
            } else {
                if (!new_reference) {
                    frame::raise_server_error(
                        origin, "update on table \"", table_name(table),
                        "\" cannot be cascaded by foreign key constraint \"", constraint, "\" on table \"",
                        table_name(referencing_table),
                        "\": no vela value refers to the new key (a key below 0 or NULL)");
                }
                values[1] = PointerGetDatum(&*new_reference);
                const SPIPlanPtr plan = referencing_plan(update_referencing_rows, referencing_table, *column);
                run_plan(plan, referencing_table, values, nulls, true, 0, SPI_OK_UPDATE);
            }
            break;
        case Action::set_null: {
            const SPIPlanPtr plan = referencing_plan(null_referencing_rows, referencing_table, *column);
            run_plan(plan, referencing_table, values, nulls, true, 0, SPI_OK_UPDATE);
            break;
        }
        case Action::set_default: {
            const SPIPlanPtr plan = referencing_plan(default_referencing_rows, referencing_table, *column);
            const std::uint64_t changed =
                run_plan(plan, referencing_table, values, nulls, true, 0, SPI_OK_UPDATE);
            // A default equal to the old reference leaves rows that still name the old row, and
            // their check sees no change: look for them, as NO ACTION would.
            if (changed > 0) {
                const SPIPlanPtr find = referencing_plan(find_referencing_row, referencing_table, *column);
                if (run_plan(find, referencing_table, values, nulls, true, 1, SPI_OK_SELECT) > 0) {
                    raise_still_referenced(table, key_column, target.key_kind, old_key.value,
                                           referencing_table, constraint);
                }
            }
            break;
        }
    }
    spi_finish();
    return PointerGetDatum(nullptr);
}

Datum target_guard(FunctionCallInfo fcinfo, SqlName name) {
    TriggerData* const data = trigger_data(fcinfo, name);
    // The UPDATE event only keeps the key column in the trigger's column list.
    if (!TRIGGER_FIRED_BY_TRUNCATE(data->tg_event)) return PointerGetDatum(nullptr);
    const Oid table = RelationGetRelid(data->tg_relation);
    // A partition of a target has this trigger too (a statement trigger is not cloned): its rows
    // are some of the object's, and it is refused while any row refers to the object.
    const Target* const registered = target_of_table(table);
    if (registered == nullptr) return PointerGetDatum(nullptr);
    const std::int64_t obj = registered->obj;
    spi_connect();
    for (const ForeignKey& key : all_foreign_keys()) {
        if (refers_to_obj(key, obj)) {
            const std::string target_name = table_name(table);
            const std::string referencing_name = table_name(key.table);
            frame::raise_server_error_with(
                origin, {ERRCODE_FEATURE_NOT_SUPPORTED, "Truncate or empty the referencing table first."},
                "cannot truncate a table referenced in a foreign key constraint: table \"", referencing_name,
                "\" references \"", target_name, "\" (object ", obj, ") by foreign key constraint \"",
                key.name, "\"");
        }
    }
    spi_finish();
    return PointerGetDatum(nullptr);
}

}  // namespace vela
