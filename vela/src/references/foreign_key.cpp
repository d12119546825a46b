// Foreign keys as their triggers define them, their queries and their reports (foreign_key.hpp).

#include "references/foreign_key.hpp"

#include <cstring>
#include <limits>

#include "call/boundary.hpp"
#include "extension.hpp"
#include "fault/fault.hpp"
#include "host/host_guard.hpp"
#include "host/report.hpp"
#include "references/server_calls.hpp"
#include "value/text_form.hpp"

namespace vela::references {

namespace {

// Turns foreign keys into the trigger statements that carry them, reads them back from pg_trigger,
// and searches tables for references through SPI. check_trigger_sql and target_triggers_sql write
// the trigger arguments; foreign_key_of_trigger and all_target_triggers read them, so the argument
// order and the words in action_names are a stored format shared by both sides. reference_to and
// key_of_reference convert between a target's key values and vela values. The two row searches
// build their SQL here and run it through first_vela_of, which expects the caller to have an SPI
// connection open. Violations leave through raise_constraint_error as C++ exceptions.
struct ActionName {
    Action action;
    const char* text;
    const char* sql;
};

// The middle column is stored in the arguments of existing triggers. If a word here changed,
// action_of_text would no longer know the old one and foreign_key_of_trigger would stop seeing
// those keys.
constexpr ActionName action_names[] = {
    {Action::no_action, "no action", "NO ACTION"},
    {Action::restricted, "restrict", "RESTRICT"},
    {Action::cascade, "cascade", "CASCADE"},
    {Action::set_null, "set null", "SET NULL"},
    {Action::set_default, "set default", "SET DEFAULT"},
};

std::string value_text(const Vela& value) { return std::string(format_vela_text(value).view()); }

// The view need not end in a zero byte, so it is copied before it goes to the server's C function.
// The returned literal is server memory and is copied into the result.
std::string quoted_literal(std::string_view text) {
    const std::string copy(text);
    const char* const literal = frame::host_call([&] { return quote_literal_cstr(copy.c_str()); });
    return literal;
}

// "SELECT 1 FROM [ONLY] table": ONLY but for a partitioned table, whose partitions hold its rows.
std::string from_table(Oid table) {
    // A partitioned table stores no rows itself, so ONLY would make its scan empty. For other
    // tables ONLY leaves out inheritance children, whose rows are not the table's own.
    const char kind = frame::host_call([&] { return get_rel_relkind(table); });
    return (kind == RELKIND_PARTITIONED_TABLE ? "" : "ONLY ") + qualified_table(table);
}

}  // namespace

// Raises an ERROR in the server's terms: SQLSTATE, message, detail (none when empty), hint, and
// the schema, table and constraint fields of the table the constraint is on.
void raise_constraint_error(frame::Site site, int sqlstate, const std::string& message,
                            const std::string& detail, Oid table, const std::string& constraint) {
    // The names are looked up before report_start, so that these lookups do not run while a report
    // is half built. The schema name can be null when the schema is gone, which is why its field
    // is set only when there is one.
    const char* const schema = frame::host_call([&] { return get_namespace_name(get_rel_namespace(table)); });
    const std::string table_text = table_name(table);
    const frame::PendingReport report = frame::report_start(frame::level_error, site);
    if (report.origin == nullptr) fault::raise_fault("Cannot start error reporting");
    frame::set_report_code_and_hint(sqlstate, nullptr);
    frame::set_report_message(frame::format_report_text_as(frame::ReportText::Escaping::none, message));
    // The detail goes through "%s" because it holds key values and column names: a percent sign in
    // them must not be read as a format.
    frame::host_call([&] {
        if (!detail.empty()) errdetail("%s", detail.c_str());
        if (schema != nullptr) err_generic_string(PG_DIAG_SCHEMA_NAME, schema);
        err_generic_string(PG_DIAG_TABLE_NAME, table_text.c_str());
        err_generic_string(PG_DIAG_CONSTRAINT_NAME, constraint.c_str());
    });
    // The report is still open here, as errfinish is not called. The exception carries its place
    // along, and C++ destructors run on the way out.
    throw frame::RaisedError{frame::RaisedError::report, report.origin, report.origin_length, report.line};
}

// read_registry takes only the obj and the table from a registry row, so the key column cannot be
// recovered once the anchor trigger is gone.
void raise_lost_key(const Target& target) {
    frame::raise_server_error(origin, "the target table \"", table_name(target.table), "\" of object ",
                              target.obj, " has lost its trigger ", anchor_trigger_name,
                              ", which names its key column: register it again with vela_add_target");
}

// The match is exact and case-sensitive: "set null" gives Action::set_null, while "SET NULL" gives
// nothing.
std::optional<Action> action_of_text(std::string_view word) noexcept {
    for (const ActionName& name : action_names) {
        if (word == name.text) return name.action;
    }
    return std::nullopt;
}

// Each enumerator has a row in the table, so the fallback is reached only by a value outside the
// enum. The pointer is to a literal and needs no freeing.
const char* action_text(Action action) noexcept {
    for (const ActionName& name : action_names) {
        if (name.action == action) return name.text;
    }
    return "no action";
}

const char* action_sql(Action action) noexcept {
    for (const ActionName& name : action_names) {
        if (name.action == action) return name.sql;
    }
    return "NO ACTION";
}

std::optional<ForeignKey> foreign_key_of_trigger(Oid trigger, Oid table, AttrNumber column, std::string name,
                                                 bool deferrable, bool initially_deferred,
                                                 const std::vector<std::string>& args) {
    // The arguments are on_delete, on_update and the validity word, in the order check_trigger_sql
    // writes them. {"cascade", "no action", "valid"} gives a valid key that cascades deletes. A
    // wrong count or an unknown word gives nothing instead of a default, so a trigger made by hand
    // with other arguments is not taken for a key.
    if (args.size() != 3) return std::nullopt;
    const std::optional<Action> on_delete = action_of_text(args[0]);
    const std::optional<Action> on_update = action_of_text(args[1]);
    if (!on_delete || !on_update || (args[2] != "valid" && args[2] != "not valid")) return std::nullopt;
    return ForeignKey{trigger,           table,      column,     std::move(name),
                      *on_delete,        *on_update, deferrable, initially_deferred,
                      args[2] == "valid"};
}

namespace {

// tgargs is one bytea in which a zero byte ends each argument. For "cascade", "no action" and
// "valid" it holds 24 bytes, and the arguments start at 0, 8 and 18.
std::vector<std::string> trigger_args(HeapTuple tuple, TupleDesc descriptor, int count) {
    std::vector<std::string> args;
    if (count <= 0) return args;
    struct Bytes {
        const char* data;
        std::size_t size;
    };
    // Only the pointer and the size leave the host call; the strings, whose allocation can throw,
    // are built outside it. The bytes may lie in the tuple itself, so they must be copied before
    // the scan moves on.
    const Bytes bytes = frame::host_call([&] {
        bool is_null = false;
        const Datum datum = heap_getattr(tuple, Anum_pg_trigger_tgargs, descriptor, &is_null);
        if (is_null) return Bytes{nullptr, 0};
        const bytea* const value = DatumGetByteaPP(datum);
        return Bytes{VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value)};
    });
    std::size_t at = 0;
    for (int i = 0; i < count && at < bytes.size; ++i) {
        // strnlen is bounded by what is left of the bytea, so a last argument without its zero
        // byte ends with the data.
        const std::size_t length = strnlen(bytes.data + at, bytes.size - at);
        args.emplace_back(bytes.data + at, length);
        at += length + 1;
    }
    return args;
}

// The foreign keys among the triggers a scan of pg_trigger finds with keys.
std::vector<ForeignKey> scan_foreign_keys(int key_count, ScanKeyData* keys, Oid index) {
    // The OID is copied out before the scan, as extension_objects returns a reference into a cache
    // that a later call can reload.
    const Oid check_fn = extension_objects().check_fn;
    std::vector<ForeignKey> found;
    scan_rows(TriggerRelationId, index, key_count, keys, [&](HeapTuple tuple, TupleDesc descriptor) {
        const auto* const form = reinterpret_cast<const FormData_pg_trigger*>(GETSTRUCT(tuple));
        // The trigger is known by its function, not by its name. Clones on partitions have a
        // parent and are skipped, so a key is found once, at its root. tgattr can be read through
        // the struct because it is the first variable-length column; tgargs comes after it and
        // needs heap_getattr.
        if (form->tgfoid != check_fn || OidIsValid(form->tgparentid) || form->tgattr.dim1 != 1) return;
        const std::vector<std::string> args = trigger_args(tuple, descriptor, form->tgnargs);
        std::optional<ForeignKey> key =
            foreign_key_of_trigger(form->oid, form->tgrelid, form->tgattr.values[0], NameStr(form->tgname),
                                   form->tgdeferrable, form->tginitdeferred, args);
        if (key) found.push_back(std::move(*key));
    });
    return found;
}

}  // namespace

std::vector<TargetTrigger> all_target_triggers() {
    const Oid action_fn = extension_objects().action_fn;
    std::vector<TargetTrigger> found;
    scan_rows(TriggerRelationId, InvalidOid, 0, nullptr, [&](HeapTuple tuple, TupleDesc descriptor) {
        const auto* const form = reinterpret_cast<const FormData_pg_trigger*>(GETSTRUCT(tuple));
        // Unlike in scan_foreign_keys, tgattr is not tested: a trigger that fires only on DELETE
        // has no column list.
        if (form->tgfoid != action_fn || OidIsValid(form->tgparentid)) return;
        // The key's name is taken from the first argument, not from the trigger's name, because
        // the second trigger of a deferrable key is named with the suffix _actions.
        const std::vector<std::string> args = trigger_args(tuple, descriptor, form->tgnargs);
        found.push_back(
            {NameStr(form->tgname), form->tgrelid, form->tgconstrrelid, args.empty() ? "" : args[0]});
    });
    return found;
}

std::vector<ForeignKey> all_foreign_keys() { return scan_foreign_keys(0, nullptr, InvalidOid); }

std::optional<ForeignKey> foreign_key_named(Oid table, std::string_view name) {
    // The second scan key holds a pointer into this copy, so the copy has to live until the scan
    // is over.
    const std::string copy(name);
    ScanKeyData keys[2];
    frame::host_call([&] {
        ScanKeyInit(&keys[0], Anum_pg_trigger_tgrelid, BTEqualStrategyNumber, F_OIDEQ,
                    ObjectIdGetDatum(table));
        ScanKeyInit(&keys[1], Anum_pg_trigger_tgname, BTEqualStrategyNumber, F_NAMEEQ,
                    CStringGetDatum(copy.c_str()));
    });
    // The index is unique on table and name, so there is at most one row. The filters of
    // scan_foreign_keys still apply: a trigger of that name which runs another function gives
    // nothing.
    std::vector<ForeignKey> found = scan_foreign_keys(2, keys, TriggerRelidNameIndexId);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<Vela> reference_to(std::int64_t obj, KeyKind kind, Datum key) {
    switch (kind) {
        case KeyKind::int2:
        case KeyKind::int4:
        case KeyKind::int8: {
            const std::int64_t id = kind == KeyKind::int2   ? DatumGetInt16(key)
                                    : kind == KeyKind::int4 ? DatumGetInt32(key)
                                                            : DatumGetInt64(key);
            // The key was widened with its sign, so an int2 of -1 arrives here as -1 and is
            // refused. Without this test the cast to unsigned would turn it into a huge local id.
            if (id < 0) return std::nullopt;
            return make_local(obj, static_cast<std::uint64_t>(id));
        }
        case KeyKind::uuid: {
            std::uint8_t bytes[uuid_size];
            std::memcpy(bytes, DatumGetPointer(key), uuid_size);
            const Vela value = make_global(obj, bytes);
            // Some UUIDs may read back as local ids once stored in a vela value. Such a value
            // would name an integer key instead of this row, so nothing is returned.
            if (is_local(value)) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Datum> key_of_reference(const Vela& value, KeyKind kind) {
    if (kind == KeyKind::uuid) {
        if (is_local(value)) return std::nullopt;
        // The datum is a pointer to value.id, not a copy. Passing a temporary would leave it
        // dangling after the call.
        return PointerGetDatum(value.id);
    }
    if (!is_local(value)) return std::nullopt;
    const std::uint64_t id = id_low(value);
    switch (kind) {
        case KeyKind::int2:
            // An id too large for the key's type can match no row, so nothing is returned instead
            // of a cut-off number. For int2 the limit is 32767: id 40000 would otherwise become
            // -25536 and be looked up as another key.
            if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max()))
                return std::nullopt;
            return Int16GetDatum(static_cast<std::int16_t>(id));
        case KeyKind::int4:
            if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return std::nullopt;
            return Int32GetDatum(static_cast<std::int32_t>(id));
        case KeyKind::int8:
            // Ids are unsigned 64-bit numbers, so those from 2^63 up would turn negative as an
            // int8.
            if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return Int64GetDatum(static_cast<std::int64_t>(id));
        case KeyKind::uuid: break;
    }
    return std::nullopt;
}

std::string key_text(KeyKind kind, Datum key) {
    switch (kind) {
        case KeyKind::int2: return std::to_string(DatumGetInt16(key));
        case KeyKind::int4: return std::to_string(DatumGetInt32(key));
        case KeyKind::int8: return std::to_string(DatumGetInt64(key));
        case KeyKind::uuid:
            return frame::host_call([&] { return DatumGetCString(DirectFunctionCall1(uuid_out, key)); });
    }
    return {};
}

bool may_show_column(Oid table, AttrNumber column) {
    return frame::host_call([&] {
        // Row security comes first because a SELECT privilege does not mean that the user may see
        // this row. The last argument makes check_enable_rls answer instead of raising an error.
        if (check_enable_rls(table, InvalidOid, true) == RLS_ENABLED) return false;
        if (pg_class_aclcheck(table, GetUserId(), ACL_SELECT) == ACLCHECK_OK) return true;
        // Without the privilege on the whole table, SELECT on the key's column alone is enough.
        return pg_attribute_aclcheck(table, column, GetUserId(), ACL_SELECT) == ACLCHECK_OK;
    });
}

void raise_missing_reference(Oid table, AttrNumber column, const std::string& constraint, const Vela& value,
                             const Target* target) {
    const std::string message = "insert or update on table \"" + table_name(table) +
                                "\" violates foreign key constraint \"" + constraint + "\"";
    std::string detail;
    // When the user may not read the column, detail stays empty and raise_constraint_error leaves
    // it out. The message itself holds no row data.
    if (may_show_column(table, column)) {
        const std::string key = "Key (" + column_name(table, column) + ")=(" + value_text(value) + ")";
        // A null target means that no table is registered for the value's obj; otherwise the table
        // is known and only the row is absent.
        if (target == nullptr) {
            detail = key + " names object " + std::to_string(value.obj) + ", which has no target table.";
        } else {
            detail = key + " is not present in table \"" + table_name(target->table) + "\".";
        }
    }
    raise_constraint_error(origin, ERRCODE_FOREIGN_KEY_VIOLATION, message, detail, table, constraint);
}

void raise_still_referenced(Oid target_table, AttrNumber key, KeyKind kind, Datum key_value,
                            Oid referencing_table, const std::string& constraint) {
    const std::string message = "update or delete on table \"" + table_name(target_table) +
                                "\" violates foreign key constraint \"" + constraint + "\" on table \"" +
                                table_name(referencing_table) + "\"";
    std::string detail;
    // The privilege is tested on the target, whose key value would be shown, while the error's
    // table fields name the referencing table, which the constraint is on.
    if (may_show_column(target_table, key)) {
        detail = "Key (" + column_name(target_table, key) + ")=(" + key_text(kind, key_value) +
                 ") is still referenced from table \"" + table_name(referencing_table) + "\".";
    }
    raise_constraint_error(origin, ERRCODE_FOREIGN_KEY_VIOLATION, message, detail, referencing_table,
                           constraint);
}

// UPDATE OF puts the column into tgattr, where scan_foreign_keys expects exactly one. A key with
// initially_deferred set must also be deferrable, since the server rejects INITIALLY DEFERRED
// together with NOT DEFERRABLE.
std::string check_trigger_sql(const ForeignKey& key) {
    const Oid schema = extension_objects().schema;
    return "CREATE CONSTRAINT TRIGGER " + quoted(key.name) + " AFTER INSERT OR UPDATE OF " +
           quoted_column(key.table, key.column) + " ON " + qualified_table(key.table) +
           (key.deferrable ? " DEFERRABLE" : " NOT DEFERRABLE") +
           (key.initially_deferred ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE") +
           " FOR EACH ROW EXECUTE FUNCTION " + in_schema(schema, "vela_ref_check") + "(" +
           quoted_literal(action_text(key.on_delete)) + ", " + quoted_literal(action_text(key.on_update)) +
           ", " + quoted_literal(key.valid ? "valid" : "not valid") + ")";
}

std::vector<std::string> target_triggers_sql(const ForeignKey& key, const Target& target) {
    const Oid schema = extension_objects().schema;
    const std::string key_column = quoted_column(target.table, target.key);
    // FROM stores the referencing table in tgconstrrelid, which all_target_triggers reads back as
    // referencing_table.
    const std::string head_tail =
        " ON " + qualified_table(target.table) + " FROM " + qualified_table(key.table);
    // Both triggers of a split key get the same arguments: the key's full name and both actions,
    // whichever events they fire on.
    const std::string function = " FOR EACH ROW EXECUTE FUNCTION " + in_schema(schema, "vela_ref_action") +
                                 "(" + quoted_literal(key.name) + ", " +
                                 quoted_literal(action_text(key.on_delete)) + ", " +
                                 quoted_literal(action_text(key.on_update)) + ")";
    // At least one of the two flags has to be set, as the text would otherwise be empty and the
    // statement invalid. The callers below test this first.
    auto events = [&](bool del, bool upd) {
        std::string text;
        if (del) text = "DELETE";
        if (upd) text += std::string(del ? " OR " : "") + "UPDATE OF " + key_column;
        return text;
    };
    std::vector<std::string> statements;
    // With nothing to defer, one trigger serves both events.
    if (!key.deferrable) {
        statements.push_back("CREATE CONSTRAINT TRIGGER " + quoted(key.name) + " AFTER " +
                             events(true, true) + head_tail + " NOT DEFERRABLE INITIALLY IMMEDIATE" +
                             function);
        return statements;
    }
    // The NO ACTION checks are deferred with the key; the other actions happen at once.
    const bool delete_waits = key.on_delete == Action::no_action;
    const bool update_waits = key.on_update == Action::no_action;
    // With on_delete NO ACTION and on_update CASCADE, the key's own trigger fires on DELETE and is
    // deferrable, and the _actions trigger fires on UPDATE and is not. With CASCADE for both, this
    // block is skipped and only the _actions trigger is made.
    if (delete_waits || update_waits) {
        statements.push_back("CREATE CONSTRAINT TRIGGER " + quoted(key.name) + " AFTER " +
                             events(delete_waits, update_waits) + head_tail + " DEFERRABLE" +
                             (key.initially_deferred ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE") +
                             function);
    }
    if (!delete_waits || !update_waits) {
        // The suffix takes 8 bytes and the closing zero one. With the usual NAMEDATALEN of 64 the
        // name is cut to 55 bytes, so the result fits in 63 and the server does not truncate the
        // suffix away.
        std::string name = key.name.substr(0, NAMEDATALEN - 1 - 8) + "_actions";
        statements.push_back("CREATE CONSTRAINT TRIGGER " + quoted(name) + " AFTER " +
                             events(!delete_waits, !update_waits) + head_tail +
                             " NOT DEFERRABLE INITIALLY IMMEDIATE" + function);
    }
    return statements;
}

namespace {

// Runs a query once with the latest snapshot, as the owner of the registry (it reads the
// referencing table and every target), and gives the first row's first column, a vela value.
std::optional<Vela> first_vela_of(const std::string& query, Datum* values, Oid* types, int count) {
    // SPI_prepare works only inside an SPI connection, and none is opened here. The text is parsed
    // as the current user; only the execution below switches to the owner.
    const SPIPlanPtr plan = frame::host_call([&] { return SPI_prepare(query.c_str(), count, types); });
    if (plan == nullptr) fault::raise_fault_owned("SPI_prepare failed for: " + query);
    const Oid owner = owner_of(extension_objects().registry);
    int result;
    {
        // The owner's identity is held just for this block. SECURITY_NOFORCE_RLS keeps forced row
        // security from hiding rows from a table's owner, which would make a present row look
        // missing.
        const AsUser as_owner(owner, SECURITY_NOFORCE_RLS);
        result = frame::host_call([&] {
            // This has to come before GetLatestSnapshot, so that the snapshot sees the changes the
            // current transaction has made so far.
            CommandCounterIncrement();
            // The two booleans are read_only and fire_triggers: read_only makes SPI use the given
            // snapshot as it is. The final 1 stops the executor after one row.
            return SPI_execute_snapshot(plan, values, nullptr, GetLatestSnapshot(), InvalidSnapshot, true,
                                        false, 1);
        });
    }
    if (result != SPI_OK_SELECT) fault::raise_fault("a foreign key's query did not run");
    std::optional<Vela> found;
    if (SPI_processed > 0) {
        const Vela* const value = frame::host_call([&] {
            bool is_null = false;
            const Datum datum = SPI_getbinval(SPI_tuptable->vals[0], SPI_tuptable->tupdesc, 1, &is_null);
            return is_null ? nullptr : reinterpret_cast<const Vela*>(DatumGetPointer(datum));
        });
        // The pointer leads into SPI's result memory, so the value is copied out. No row and a
        // null column both give nothing.
        if (value != nullptr) found = *value;
    }
    frame::host_call([&] { SPI_freeplan(plan); });
    return found;
}

}  // namespace

std::optional<Vela> first_missing_reference(const ForeignKey& key) {
    const ExtensionObjects& objects = extension_objects();
    const std::string ref = "x." + quoted_column(key.table, key.column);
    const std::string obj_of = in_schema(objects.schema, "vela_obj") + "(" + ref + ")";
    // The rows of every target as (obj, id) pairs, the integer keys in one set and the uuid keys
    // in another: a row names nothing when neither holds its obj and id. Each set is one
    // anti-join on two columns, as the server's own validation joins on the key's columns.
    std::string local_rows;
    std::string global_rows;
    for (const Target& target : all_targets()) {
        // A target without a known key adds no rows, so any reference to its obj is reported as
        // missing.
        if (target.key == InvalidAttrNumber) continue;
        const std::string column = "t." + quoted_column(target.table, target.key);
        const std::string obj = std::to_string(target.obj) + "::pg_catalog.int8";
        // Integer keys of each width are cast to int8 below, so the parts of the union share one
        // type and compare with the local id.
        std::string& rows = target.key_kind == KeyKind::uuid ? global_rows : local_rows;
        if (!rows.empty()) rows += " UNION ALL ";
        if (target.key_kind == KeyKind::uuid) {
            rows += "SELECT " + obj + " AS o, " + column + " AS i FROM " + from_table(target.table) + " t";
        } else {
            // A negative key is no local id's.
            rows += "SELECT " + obj + " AS o, " + column + "::pg_catalog.int8 AS i FROM " +
                    from_table(target.table) + " t WHERE " + column + " OPERATOR(pg_catalog.>=) 0";
        }
    }
    // A null reference names nothing and breaks no key. When there are no usable targets, both
    // sets are empty and this query alone runs: the first non-null reference is then the missing
    // one.
    std::string query =
        "SELECT " + ref + " FROM " + from_table(key.table) + " x WHERE " + ref + " IS NOT NULL";
    // For a target of obj 7 this keeps a row unless some (7, id) pair equals its obj and local id.
    // OPERATOR(pg_catalog.=) pins the operator whatever the search_path holds.
    if (!local_rows.empty()) {
        query += " AND NOT EXISTS (SELECT 1 FROM (" + local_rows + ") u WHERE u.o OPERATOR(pg_catalog.=) " +
                 obj_of + " AND u.i OPERATOR(pg_catalog.=) " + in_schema(objects.schema, "vela_id_local") +
                 "(" + ref + ") AND " + in_schema(objects.schema, "vela_is_id_local") + "(" + ref + "))";
    }
    // Both conditions are joined by AND. A reference with a local id passes this one, as
    // vela_is_id_global is false for it, and is then decided by the other.
    if (!global_rows.empty()) {
        query += " AND NOT EXISTS (SELECT 1 FROM (" + global_rows + ") u WHERE u.o OPERATOR(pg_catalog.=) " +
                 obj_of + " AND u.i OPERATOR(pg_catalog.=) " + in_schema(objects.schema, "vela_id_global") +
                 "(" + ref + ") AND " + in_schema(objects.schema, "vela_is_id_global") + "(" + ref + "))";
    }
    // No LIMIT: the planner would plan for the first row, as nested loops; the executor stops
    // at the first row all the same (one row asked of SPI). As for the server's validation, the
    // hash tables may take maintenance_work_mem; a merge join, which would sort both sides of
    // the pairs, is left out.
    const int nest_level = frame::host_call([] { return NewGUCNestLevel(); });
    // maintenance_work_mem is a plain number in kilobytes, the unit work_mem takes when none is
    // given.
    const std::string memory = std::to_string(maintenance_work_mem);
    frame::host_call([&] {
        set_config_option("work_mem", memory.c_str(), PGC_USERSET, PGC_S_SESSION, GUC_ACTION_SAVE, true, 0,
                          false);
        // With a multiplier of 1, a hash table gets just the memory set above, not a multiple of
        // it.
        set_config_option("hash_mem_multiplier", "1", PGC_USERSET, PGC_S_SESSION, GUC_ACTION_SAVE, true, 0,
                          false);
        set_config_option("enable_mergejoin", "off", PGC_USERSET, PGC_S_SESSION, GUC_ACTION_SAVE, true, 0,
                          false);
    });
    const std::optional<Vela> found = first_vela_of(query, nullptr, nullptr, 0);
    // Puts back the three settings. If the query raises an error instead, the server restores them
    // when the transaction or subtransaction aborts.
    frame::host_call([&] { AtEOXact_GUC(true, nest_level); });
    return found;
}

bool refers_to_obj(const ForeignKey& key, std::int64_t obj) {
    const ExtensionObjects& objects = extension_objects();
    const std::string ref = "x." + quoted_column(key.table, key.column);
    // Here LIMIT 1 is wanted: one matching row settles the question, so a plan that is quick to
    // its first row is the right one.
    const std::string query = "SELECT " + ref + " FROM " + qualified_table(key.table) + " x WHERE " +
                              in_schema(objects.schema, "vela_obj_is") + "(" + ref + ", $1) LIMIT 1";
    Datum values[1] = {Int64GetDatum(obj)};
    Oid types[1] = {INT8OID};
    // Only the presence of a value counts; which row it came from does not matter.
    return first_vela_of(query, values, types, 1).has_value();
}

}  // namespace vela::references
