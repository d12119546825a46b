// vela_add_target, vela_drop_target, vela_add_foreign_key, vela_drop_foreign_key and
// vela_validate_foreign_key: the documented ways to change the registry and the foreign keys.
// Each checks the caller's rights itself, as the server's ALTER TABLE does (ownership of the
// table changed, REFERENCES on every target), and then makes the triggers and the registry's
// rows as the owner of the registry, the one role that may write it and create triggers on
// another role's table. Every name in the statements is quoted and qualified.

#include <optional>
#include <string>
#include <vector>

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

// Reads an argument that has no default and raises an error naming it when it is NULL. NULL is
// answered here, before the value is taken, so that callers can use the datum without a test of
// their own. Positions count from 0.
Datum required_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    const frame::ArgResult<Datum> read = frame::arg_datum(frame::CallFrame{fcinfo}, position);
    if (read.is_absent()) frame::raise_server_error(origin, name, ": ", what, " must not be NULL");
    return *take_arg(read, origin, name, ": ");
}

// For the arguments where NULL asks for a default: add_target then takes the primary key's column,
// and add_foreign_key a generated constraint name. Ask this before required_arg, which raises on
// NULL.
bool arg_is_null(FunctionCallInfo fcinfo, std::uint64_t position) {
    return !frame::arg_is_present(frame::CallFrame{fcinfo}, position);
}

// Copies the name into a string, so the result does not depend on how long the argument's memory
// lives.
std::string name_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    const Datum datum = required_arg(fcinfo, position, name, what);
    return NameStr(*DatumGetName(datum));
}

// Converting the text may detoast it and allocates memory, and either can raise a server error,
// hence the host_call around both.
std::string text_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    const Datum datum = required_arg(fcinfo, position, name, what);
    return frame::host_call([&] { return text_to_cstring(DatumGetTextPP(datum)); });
}

// The table, which must exist and be a table or a partitioned table.
Oid table_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    const Oid table = DatumGetObjectId(required_arg(fcinfo, position, name, what));
    // get_rel_relkind answers '\0' for an OID without a relation. A regclass argument can hold
    // such an OID, for instance one given as a bare number, so existence is tested before the
    // kind.
    const char kind = frame::host_call([&] { return get_rel_relkind(table); });
    if (kind == '\0')
        frame::raise_server_error(origin, name, ": relation with OID ", table, " does not exist");
    if (kind != RELKIND_RELATION && kind != RELKIND_PARTITIONED_TABLE) {
        frame::raise_server_error_with(origin, {ERRCODE_WRONG_OBJECT_TYPE, nullptr}, name, ": \"",
                                       table_name(table), "\" is not a table");
    }
    return table;
}

// Refuses a caller who does not own the table; the server's check also accepts members of the
// owning role and superusers. It looks at the current user, so it must run outside
// run_as_registry_owner, where it would test the registry's owner instead of the caller.
void require_owner(Oid table) {
    frame::host_call([&] {
        if (!pg_class_ownercheck(table, GetUserId())) {
            aclcheck_error(ACLCHECK_NOT_OWNER, get_relkind_objtype(get_rel_relkind(table)),
                           get_rel_name(table));
        }
    });
}

// REFERENCES on the target's table or on its key column, as the server asks of a foreign key.
void require_references(const Target& target) {
    frame::host_call([&] {
        // A grant on the whole table is enough; failing that, a grant on the key column is tried.
        // As in require_owner, the current user must still be the caller here.
        if (pg_class_aclcheck(target.table, GetUserId(), ACL_REFERENCES) == ACLCHECK_OK) return;
        if (pg_attribute_aclcheck(target.table, target.key, GetUserId(), ACL_REFERENCES) == ACLCHECK_OK)
            return;
        aclcheck_error(ACLCHECK_NO_PRIV, get_relkind_objtype(get_rel_relkind(target.table)),
                       get_rel_name(target.table));
    });
}

// Resolves a column name to its attribute number, or raises an undefined column error naming the
// table.
AttrNumber column_arg(Oid table, const std::string& column, SqlName name) {
    const AttrNumber number = frame::host_call([&] { return get_attnum(table, column.c_str()); });
    // get_attnum gives 0 for a name the table does not have and a negative number for system
    // columns such as ctid. Both are refused, so callers get a number of 1 or more.
    if (number == InvalidAttrNumber || number < 0) {
        frame::raise_server_error_with(origin, {ERRCODE_UNDEFINED_COLUMN, nullptr}, name, ": column \"",
                                       column, "\" of relation \"", table_name(table), "\" does not exist");
    }
    return number;
}

// The single column of the table's primary key; InvalidAttrNumber when it has none or a longer one.
AttrNumber primary_key_column(Oid table) {
    return frame::host_call([&] {
        const Relation rel = table_open(table, AccessShareLock);
        AttrNumber found = InvalidAttrNumber;
        const Oid index = RelationGetPrimaryKeyIndex(rel);
        if (OidIsValid(index)) {
            const HeapTuple tuple = SearchSysCache1(INDEXRELID, ObjectIdGetDatum(index));
            if (HeapTupleIsValid(tuple)) {
                const auto* const form = reinterpret_cast<const FormData_pg_index*>(GETSTRUCT(tuple));
                // indnkeyatts counts key columns without INCLUDE columns: PRIMARY KEY (id) INCLUDE
                // (note) has 1 and yields id, while PRIMARY KEY (a, b) has 2 and yields nothing.
                // The number is copied out before the cache entry is released, since form points
                // into that entry.
                if (form->indnkeyatts == 1) found = form->indkey.values[0];
                ReleaseSysCache(tuple);
            }
        }
        table_close(rel, AccessShareLock);
        return found;
    });
}

// Whether a unique index on exactly this column, not partial, checked at once, holds the table:
// what the server asks of a referenced key.
bool has_unique_index_on(Oid table, AttrNumber column) {
    return frame::host_call([&] {
        const Relation rel = table_open(table, AccessShareLock);
        List* const indexes = RelationGetIndexList(rel);
        bool found = false;
        ListCell* cell;
        foreach (cell, indexes) {
            const HeapTuple tuple = SearchSysCache1(INDEXRELID, ObjectIdGetDatum(lfirst_oid(cell)));
            // An entry that was not found holds no reference, so skipping it without
            // ReleaseSysCache is right; the entries that are found must reach the release below.
            if (!HeapTupleIsValid(tuple)) continue;
            const auto* const form = reinterpret_cast<const FormData_pg_index*>(GETSTRUCT(tuple));
            // indimmediate rules out DEFERRABLE constraints, the two null tests rule out partial
            // and expression indexes, and indisvalid rules out an index whose concurrent build did
            // not finish. INCLUDE columns do no harm, as they are not in indnkeyatts. A table
            // partitioned by day with a unique key on (id, day) has indnkeyatts 2, so id alone
            // does not qualify.
            if (form->indisunique && form->indimmediate && form->indnkeyatts == 1 &&
                form->indkey.values[0] == column && heap_attisnull(tuple, Anum_pg_index_indpred, nullptr) &&
                heap_attisnull(tuple, Anum_pg_index_indexprs, nullptr) && form->indisvalid) {
                found = true;
            }
            ReleaseSysCache(tuple);
        }
        table_close(rel, AccessShareLock);
        return found;
    });
}

// The partitions of a table at every depth, not the table itself.
std::vector<Oid> partitions_of(Oid table) {
    std::vector<Oid> found;
    // find_all_inheritors puts the table itself in its list, which is why the loop leaves it out;
    // a table without partitions gives an empty result. NoLock means that the members are not
    // locked here.
    List* const all = frame::host_call([&] { return find_all_inheritors(table, NoLock, nullptr); });
    const int count = list_length(all);
    for (int i = 0; i < count; ++i) {
        const Oid member = list_nth_oid(all, i);
        if (member != table) found.push_back(member);
    }
    return found;
}

// Makes a change just written visible: the relcache message tells other backends once the
// transaction commits, the command counter lets later commands of this transaction see the new
// rows and triggers, and then this backend's own copy is forgotten. Call it after the statements
// that change the registry or the triggers and before reading either again, as add_target does
// between inserting a target and looking it up.
void invalidate_registry() {
    const Oid registry = extension_objects().registry;
    frame::host_call([&] {
        CacheInvalidateRelcacheByRelid(registry);
        CommandCounterIncrement();
    });
    forget_targets();
}

// One SQL command and the SPI result code that run_statement is to expect of it, such as
// SPI_OK_UTILITY for LOCK and trigger commands or SPI_OK_DELETE for a DELETE. Text and code must
// be kept in step.
struct Statement {
    std::string text;
    int expected;
};

// Whether the extension's own statements are running: the triggers they drop and make again are
// in the middle of a change, which the event trigger leaves alone.
bool own_statements_running = false;

// Sets the flag for a scope and puts back the value found, not false, so that an inner scope
// ending does not clear the flag for an outer one. The destructor also runs when a statement's
// error leaves as a C++ exception; otherwise the flag would stay set for the rest of the session.
struct OwnStatements {
    bool saved = own_statements_running;
    OwnStatements() noexcept { own_statements_running = true; }
    ~OwnStatements() { own_statements_running = saved; }
    OwnStatements(const OwnStatements&) = delete;
    OwnStatements& operator=(const OwnStatements&) = delete;
};

// Runs statements as the owner of the registry.
void run_as_registry_owner(const std::vector<Statement>& statements) {
    // The owner is looked up before the role changes. Both the role and the flag last for the
    // whole loop, because a DROP TRIGGER fires the sql_drop event trigger while its statement is
    // still running, and targets_dropped must find the flag set then. Statements run in the order
    // given, and an error ends the loop. An empty list runs nothing.
    const Oid owner = owner_of(extension_objects().registry);
    const AsUser as_owner(owner, 0);
    const OwnStatements own;
    for (const Statement& statement : statements) run_statement(statement.text, statement.expected);
}

// SHARE ROW EXCLUSIVE conflicts with itself and with the lock writers of rows take, but not with
// plain reads, so look-ups in the registry go on while a change is made. The lock lasts until the
// transaction ends. Callers open SPI first, and make their decisions about targets and keys after
// this returns.
void lock_registry() {
    // One change at a time: the registry's rows and the triggers change together.
    run_as_registry_owner(
        {{"LOCK TABLE " + qualified_table(extension_objects().registry) + " IN SHARE ROW EXCLUSIVE MODE",
          SPI_OK_UTILITY}});
    // Waiting for the lock may have let another transaction commit its change, so what was
    // remembered before the wait cannot be relied on.
    forget_targets();
}

std::string registry_table() { return qualified_table(extension_objects().registry); }

// Object 42 becomes 42::pg_catalog.int8. The cast fixes the type as bigint, which the qualified =
// operator in the statements then resolves on.
std::string obj_literal(std::int64_t obj) { return std::to_string(obj) + "::pg_catalog.int8"; }

// The target triggers of every key on a target's table, dropped (all keys, or one by name).
std::vector<std::string> drop_target_triggers_sql(Oid target_table, Oid referencing_table,
                                                  const std::string* constraint) {
    // Builds the DROP statements without running them. InvalidOid and nullptr switch their filter
    // off: drop_target passes both to get the triggers of every key, while drop_foreign_key gives
    // table and name to get those of one key. Both are needed there, as two tables may have keys
    // of the same name.
    const Oid action_fn = extension_objects().action_fn;
    struct Found {
        std::vector<std::string> names;
    } found;
    const Relation rel = frame::host_call([&] { return table_open(target_table, AccessShareLock); });
    // The trigger list belongs to the open relation and is null for a table without triggers.
    // Names are copied out of it before the relation is closed, and the SQL is built afterwards.
    const TriggerDesc* const triggers = rel->trigdesc;
    for (int i = 0; triggers != nullptr && i < triggers->numtriggers; ++i) {
        const Trigger& trigger = triggers->triggers[i];
        // A clone on a partition goes with the trigger it was cloned from, and the server refuses
        // to drop it by itself, so it gets no statement.
        if (trigger.tgfoid != action_fn || trigger.tgisclone) continue;
        if (referencing_table != InvalidOid && trigger.tgconstrrelid != referencing_table) continue;
        // The first trigger argument holds the key's name. The count is tested first so that
        // tgargs[0] is not read from a trigger without arguments.
        if (constraint != nullptr && (trigger.tgnargs < 1 || *constraint != trigger.tgargs[0])) continue;
        found.names.emplace_back(trigger.tgname);
    }
    frame::host_call([&] { table_close(rel, AccessShareLock); });
    std::vector<std::string> statements;
    for (const std::string& trigger : found.names) {
        statements.push_back("DROP TRIGGER " + quoted(trigger) + " ON " + qualified_table(target_table));
    }
    return statements;
}

// The target triggers whose key has no check trigger any more, dropped.
void drop_orphaned_target_triggers() {
    // The statements are collected first and run after the loop, so no trigger is dropped while
    // the list of triggers is still being walked.
    std::vector<Statement> statements;
    for (const TargetTrigger& trigger : all_target_triggers()) {
        if (foreign_key_named(trigger.referencing_table, trigger.constraint)) continue;
        statements.push_back(
            {"DROP TRIGGER " + quoted(trigger.name) + " ON " + qualified_table(trigger.table),
             SPI_OK_UTILITY});
    }
    run_as_registry_owner(statements);
}

// Looks up the target of the missing value's object for the error text. An object without a
// registered target gives a null pointer, which is passed on as it is.
[[noreturn]] void raise_missing(const ForeignKey& key, const Vela& value) {
    const Target* const target = target_of_obj(value.obj);
    raise_missing_reference(key.table, key.column, key.name, value, target);
}

// Looks for the first row whose reference leads nowhere and raises its error; returns quietly when
// there is none. The error undoes whatever the calling command has already made, such as the
// triggers of add_foreign_key.
void validate(const ForeignKey& key) {
    if (const std::optional<Vela> missing = first_missing_reference(key)) raise_missing(key, *missing);
}

}  // namespace
}  // namespace references

using namespace references;

// Registers a table as an object's target in two rounds. The first writes the registry row and the
// anchor triggers; the target is then read back, and the second round gives it the triggers of
// each foreign key there is. The checks on the table and its key column come before the registry
// is locked, so a call they refuse holds up nobody.
Datum add_target(FunctionCallInfo fcinfo, SqlName name) {
    const std::int64_t obj = DatumGetInt64(required_arg(fcinfo, 0, name, "obj"));
    const Oid table = table_arg(fcinfo, 1, name, "target");
    require_owner(table);
    AttrNumber key = InvalidAttrNumber;
    if (arg_is_null(fcinfo, 2)) {
        key = primary_key_column(table);
        if (key == InvalidAttrNumber) {
            frame::raise_server_error_with(origin, {ERRCODE_INVALID_FOREIGN_KEY, nullptr}, name, ": table \"",
                                           table_name(table),
                                           "\" has no primary key of one column: name its key column");
        }
    } else {
        key = column_arg(table, name_arg(fcinfo, 2, name, "key_column"), name);
    }
    // The column may have been named by the caller or come from the primary key; the checks from
    // here on treat both alike.
    const Oid type = frame::host_call([&] { return get_atttype(table, key); });
    if (!key_kind_of_type(type)) {
        const char* const type_name = frame::host_call([&] { return format_type_be(type); });
        frame::raise_server_error_with(
            origin, {ERRCODE_DATATYPE_MISMATCH, nullptr}, name, ": column \"", column_name(table, key),
            "\" of table \"", table_name(table), "\" is of type ", type_name,
            ", but a target's key is bigint, integer or smallint (for local ids) or "
            "uuid (for global ids)");
    }
    // A unique index lets several NULLs in, so uniqueness alone would not make each row
    // addressable by its key. A column whose catalog entry is not found counts as nullable and is
    // refused below.
    const bool not_null = frame::host_call([&] {
        const HeapTuple tuple = SearchSysCacheAttNum(table, key);
        const bool result = HeapTupleIsValid(tuple) &&
                            reinterpret_cast<const FormData_pg_attribute*>(GETSTRUCT(tuple))->attnotnull;
        if (HeapTupleIsValid(tuple)) ReleaseSysCache(tuple);
        return result;
    });
    if (!not_null) {
        frame::raise_server_error_with(origin, {ERRCODE_INVALID_FOREIGN_KEY, nullptr}, name, ": column \"",
                                       column_name(table, key), "\" of table \"", table_name(table),
                                       "\" must be NOT NULL to be a target's key");
    }
    if (!has_unique_index_on(table, key)) {
        frame::raise_server_error_with(
            origin, {ERRCODE_INVALID_FOREIGN_KEY, nullptr},
            "there is no unique constraint matching given keys for referenced table \"", table_name(table),
            "\"");
    }
    spi_connect();
    lock_registry();
    // Asked only under the registry's lock: of two sessions registering the same object at once,
    // the second waits and then finds the first one's target here.
    if (const Target* const taken = target_of_obj(obj)) {
        frame::raise_server_error_with(origin, {ERRCODE_UNIQUE_VIOLATION, nullptr}, name, ": object ", obj,
                                       " already has the target table \"", table_name(taken->table), "\"");
    }
    // The look-up also finds a target through its partitions: when a table is registered for
    // object 7, asking for one of its partitions finds object 7 too. The comparison of the two
    // tables below decides whether the message mentions that.
    if (const Target* const taken = target_of_table(table); taken != nullptr) {
        frame::raise_server_error_with(origin, {ERRCODE_UNIQUE_VIOLATION, nullptr}, name, ": table \"",
                                       table_name(table), "\" is already the target of object ", taken->obj,
                                       taken->table == table ? "" : " (as a partition of its target)");
    }
    const Oid schema = extension_objects().schema;
    // The order counts: a leftover row for the object has to go before the new one is inserted.
    // UPDATE OF names the key column in the anchor trigger, and that is where the key column is
    // kept; the registry row itself holds just the object and the table.
    std::vector<Statement> statements = {
        // A row of a table dropped since holds nothing and makes room.
        {"DELETE FROM " + registry_table() + " WHERE obj OPERATOR(pg_catalog.=) " + obj_literal(obj),
         SPI_OK_DELETE},
        {"INSERT INTO " + registry_table() + " (obj, target) VALUES (" + obj_literal(obj) + ", " +
             std::to_string(table) + "::pg_catalog.oid::pg_catalog.regclass)",
         SPI_OK_INSERT},
        {"CREATE TRIGGER " + quoted(anchor_trigger_name) + " AFTER UPDATE OF " + quoted_column(table, key) +
             " OR TRUNCATE ON " + qualified_table(table) + " FOR EACH STATEMENT EXECUTE FUNCTION " +
             in_schema(schema, "vela_target_guard") + "()",
         SPI_OK_UTILITY},
    };
    // A TRUNCATE of a partition runs the statement triggers of the partition only.
    for (const Oid partition : partitions_of(table)) {
        statements.push_back({"CREATE TRIGGER " + quoted(anchor_trigger_name) + " AFTER TRUNCATE ON " +
                                  qualified_table(partition) + " FOR EACH STATEMENT EXECUTE FUNCTION " +
                                  in_schema(schema, "vela_target_guard") + "()",
                              SPI_OK_UTILITY});
    }
    run_as_registry_owner(statements);
    invalidate_registry();
    // Every foreign key gets its triggers on the new target.
    const Target* const added = target_of_obj(obj);
    if (added == nullptr || added->key == InvalidAttrNumber)
        fault::raise_fault("a target just added is missing");
    // A copy, because the pointer leads into the remembered targets, while more statements and
    // another invalidate_registry follow.
    const Target target = *added;
    std::vector<Statement> triggers;
    // Building the SQL is kept apart from running it, so the list of keys is complete before the
    // first trigger is created.
    for (const ForeignKey& foreign_key : all_foreign_keys()) {
        for (std::string& statement : target_triggers_sql(foreign_key, target)) {
            triggers.push_back({std::move(statement), SPI_OK_UTILITY});
        }
    }
    run_as_registry_owner(triggers);
    invalidate_registry();
    spi_finish();
    return null_result(fcinfo);
}

// Unregisters an object's target, refusing while a row still refers to the object. The steps
// depend on their order: lock the registry, find the target, check ownership, lock the table, look
// for references, and only then drop triggers and the registry row.
Datum drop_target(FunctionCallInfo fcinfo, SqlName name) {
    const std::int64_t obj = DatumGetInt64(required_arg(fcinfo, 0, name, "obj"));
    spi_connect();
    lock_registry();
    const Target* const registered = target_of_obj(obj);
    if (registered == nullptr) {
        // A row of a dropped table may be left: only the registry's owner removes it unasked.
        frame::raise_server_error_with(origin, {ERRCODE_UNDEFINED_OBJECT, nullptr}, name, ": object ", obj,
                                       " has no target table");
    }
    // Ownership can be checked only now, since the caller names an object and its table is known
    // from the registry alone. The target is copied because the statements below outlast the
    // look-up.
    const Target target = *registered;
    require_owner(target.table);
    std::vector<Statement> statements;
    // The target's table is locked first, as the DROP of its triggers will lock it, so that a
    // reference in flight (which holds its row FOR KEY SHARE) commits or rolls back before the
    // references are looked for, and none is written while they are.
    statements.push_back(
        {"LOCK TABLE " + qualified_table(target.table) + " IN ACCESS EXCLUSIVE MODE", SPI_OK_UTILITY});
    // Run by itself, ahead of the rest, because the search for references below has to start with
    // the lock already held. The list is then cleared so that the lock statement is not run again
    // with the drops.
    run_as_registry_owner(statements);
    statements.clear();
    for (const ForeignKey& key : all_foreign_keys()) {
        // The first key found with a reference ends the call. The error carries the server's own
        // code for a foreign key violation, with the referencing table and key attached, so
        // clients can treat it like one from a built-in key.
        if (refers_to_obj(key, obj)) {
            const std::string message = "update or delete on table \"" + table_name(target.table) +
                                        "\" violates foreign key constraint \"" + key.name +
                                        "\" on table \"" + table_name(key.table) + "\"";
            raise_constraint_error(origin, ERRCODE_FOREIGN_KEY_VIOLATION, message,
                                   "Object " + std::to_string(obj) + " is still referenced from table \"" +
                                       table_name(key.table) + "\".",
                                   key.table, key.name);
        }
    }
    for (std::string& statement : drop_target_triggers_sql(target.table, InvalidOid, nullptr)) {
        statements.push_back({std::move(statement), SPI_OK_UTILITY});
    }
    statements.push_back(
        {"DROP TRIGGER " + quoted(anchor_trigger_name) + " ON " + qualified_table(target.table),
         SPI_OK_UTILITY});
    statements.push_back(
        {"DELETE FROM " + registry_table() + " WHERE obj OPERATOR(pg_catalog.=) " + obj_literal(obj),
         SPI_OK_DELETE});
    run_as_registry_owner(statements);
    invalidate_registry();
    spi_finish();
    return null_result(fcinfo);
}

namespace references {
namespace {

// Reads an action without regard to case and with underscores standing for spaces: SET_NULL
// becomes set_null and then "set null", which action_of_text knows.
Action action_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    std::string text = text_arg(fcinfo, position, name, what);
    // Only A to Z are lowered, by arithmetic, so the result does not vary with the locale.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (char& c : text) c = c == '_' ? ' ' : c;
    const std::optional<Action> action = action_of_text(text);
    if (!action) {
        frame::raise_server_error_with(
            origin, {ERRCODE_INVALID_PARAMETER_VALUE, nullptr}, name, ": ", what,
            " must be 'no action', 'restrict', 'cascade', 'set null' or 'set default'");
    }
    return *action;
}

// A NULL flag is an error here and is not read as false.
bool bool_arg(FunctionCallInfo fcinfo, std::uint64_t position, SqlName name, const char* what) {
    return DatumGetBool(required_arg(fcinfo, position, name, what));
}

// The server's own naming: table orders and column ref give orders_ref_fkey, or orders_ref_fkey1
// where that is taken in the table's schema. Long names are shortened to fit a name.
std::string default_key_name(Oid table, const std::string& column) {
    return frame::host_call([&] {
        return ChooseConstraintName(get_rel_name(table), column.c_str(), "fkey", get_rel_namespace(table),
                                    NIL);
    });
}

// Looks at the constraints of this one table, of whatever kind; the same name on another table
// does not count.
bool constraint_exists(Oid table, const std::string& constraint) {
    return frame::host_call(
        [&] { return ConstraintNameIsUsed(CONSTRAINT_RELATION, table, constraint.c_str()); });
}

// The key that the drop and validate functions work on, from their first two arguments: the table,
// whose owner the caller must be, and the constraint's name. The result is the caller's own copy,
// which validate_foreign_key changes.
ForeignKey key_arg(FunctionCallInfo fcinfo, SqlName name) {
    const Oid table = table_arg(fcinfo, 0, name, "tbl");
    require_owner(table);
    const std::string constraint = name_arg(fcinfo, 1, name, "name");
    std::optional<ForeignKey> key = foreign_key_named(table, constraint);
    if (!key) {
        frame::raise_server_error_with(origin, {ERRCODE_UNDEFINED_OBJECT, nullptr}, name,
                                       ": vela foreign key \"", constraint, "\" of relation \"",
                                       table_name(table), "\" does not exist");
    }
    return std::move(*key);
}

}  // namespace
}  // namespace references

// Creates a foreign key as one check trigger on the referencing table plus triggers on each
// registered target, and returns the key's name. Rights are checked as the caller before any
// statement creates a trigger. Targets registered later get their triggers from add_target, which
// goes through the existing keys.
Datum add_foreign_key(FunctionCallInfo fcinfo, SqlName name) {
    const Oid table = table_arg(fcinfo, 0, name, "tbl");
    require_owner(table);
    const std::string column = name_arg(fcinfo, 1, name, "col");
    const AttrNumber number = column_arg(table, column, name);
    const Oid type = frame::host_call([&] { return get_atttype(table, number); });
    // The type must be vela itself: for a column of a domain over it, get_atttype gives the
    // domain's OID, and the column is refused.
    if (type != extension_objects().vela_type) {
        frame::raise_server_error_with(origin, {ERRCODE_DATATYPE_MISMATCH, nullptr}, name, ": column \"",
                                       column, "\" of table \"", table_name(table), "\" is not of type vela");
    }
    // InvalidOid stands first because the check trigger does not exist yet. Braced initializers
    // are evaluated from left to right, so with several bad arguments the error is for the
    // earliest one.
    ForeignKey key{
        InvalidOid,
        table,
        number,
        arg_is_null(fcinfo, 2) ? default_key_name(table, column) : name_arg(fcinfo, 2, name, "name"),
        action_arg(fcinfo, 3, name, "on_delete"),
        action_arg(fcinfo, 4, name, "on_update"),
        bool_arg(fcinfo, 5, name, "is_deferrable"),
        bool_arg(fcinfo, 6, name, "initially_deferred"),
        bool_arg(fcinfo, 7, name, "valid")};
    // Leaves three combinations: not deferrable, deferrable but initially immediate, and
    // deferrable and initially deferred.
    if (key.initially_deferred && !key.deferrable) {
        frame::raise_server_error_with(origin, {ERRCODE_SYNTAX_ERROR, nullptr}, name,
                                       ": constraint declared INITIALLY DEFERRED must be DEFERRABLE");
    }
    if (constraint_exists(table, key.name)) {
        frame::raise_server_error_with(origin, {ERRCODE_DUPLICATE_OBJECT, nullptr}, "constraint \"", key.name,
                                       "\" for relation \"", table_name(table), "\" already exists");
    }
    spi_connect();
    lock_registry();
    const std::vector<Target> targets = all_targets();
    for (const Target& target : targets) {
        // A reference may lead to any object, so REFERENCES is asked on every target and not on
        // one. A target whose key column is unknown stops the call, because triggers on it need
        // that column.
        if (target.key == InvalidAttrNumber) raise_lost_key(target);
        require_references(target);
    }
    std::vector<Statement> statements = {{check_trigger_sql(key), SPI_OK_UTILITY}};
    for (const Target& target : targets) {
        for (std::string& statement : target_triggers_sql(key, target)) {
            statements.push_back({std::move(statement), SPI_OK_UTILITY});
        }
    }
    run_as_registry_owner(statements);
    // The new triggers are in place before existing rows are read, so a row written after the
    // check is caught by the trigger and one written before it by the check. With valid false, the
    // old rows stay unchecked until validate_foreign_key.
    invalidate_registry();
    // The rows already there, in one pass, under the lock the new triggers took.
    if (key.valid) validate(key);
    spi_finish();
    // Built after spi_finish on purpose: memory allocated while SPI is connected is freed when it
    // finishes, and the returned name has to outlive that.
    const Datum result =
        frame::host_call([&] { return DirectFunctionCall1(namein, CStringGetDatum(key.name.c_str())); });
    return result;
}

// Removes the key's triggers on the targets first and its check trigger last, in one run. The
// event trigger fires for these drops too, but run_as_registry_owner has set the flag that keeps
// it from clearing up orphans in the middle of the work.
Datum drop_foreign_key(FunctionCallInfo fcinfo, SqlName name) {
    const ForeignKey key = key_arg(fcinfo, name);
    spi_connect();
    lock_registry();
    std::vector<Statement> statements;
    for (const Target& target : all_targets()) {
        for (std::string& statement : drop_target_triggers_sql(target.table, key.table, &key.name)) {
            statements.push_back({std::move(statement), SPI_OK_UTILITY});
        }
    }
    statements.push_back(
        {"DROP TRIGGER " + quoted(key.name) + " ON " + qualified_table(key.table), SPI_OK_UTILITY});
    run_as_registry_owner(statements);
    invalidate_registry();
    spi_finish();
    return null_result(fcinfo);
}

// Checks the rows already in the table and then marks the key as valid. A key that is already
// valid is checked again, but its trigger is left alone.
Datum validate_foreign_key(FunctionCallInfo fcinfo, SqlName name) {
    ForeignKey key = key_arg(fcinfo, name);
    spi_connect();
    // The server's VALIDATE CONSTRAINT lets writers wait while it reads.
    run_as_registry_owner(
        {{"LOCK TABLE " + qualified_table(key.table) + " IN SHARE ROW EXCLUSIVE MODE", SPI_OK_UTILITY}});
    validate(key);
    if (!key.valid) {
        // Set before the statements are built, since check_trigger_sql writes the flag into the
        // new trigger's arguments. Drop and creation share one transaction under the table's lock,
        // so no other session writes to the table while it has no check trigger.
        key.valid = true;
        // The check trigger says so in its arguments, which pg_dump keeps: it is made again.
        run_as_registry_owner(
            {{"DROP TRIGGER " + quoted(key.name) + " ON " + qualified_table(key.table), SPI_OK_UTILITY},
             {check_trigger_sql(key), SPI_OK_UTILITY}});
        invalidate_registry();
    }
    spi_finish();
    return null_result(fcinfo);
}

}  // namespace vela

namespace vela {

// The event trigger vela_targets_dropped, ON sql_drop: a dropped table that was an object's
// target is refused while rows refer to the object (the server refuses to drop a table that its
// own foreign keys reference), and else leaves the registry.
Datum targets_dropped(FunctionCallInfo fcinfo, SqlName name) {
    if (fcinfo == nullptr || !CALLED_AS_EVENT_TRIGGER(fcinfo)) {
        frame::raise_server_error(origin, name, ": not called as an event trigger");
    }
    // Dropping the extension drops the registry too: nothing is left to keep.
    const bool installed = frame::host_call([] {
        // By the time of sql_drop the extension's own entry is already gone, so DROP EXTENSION
        // gives InvalidOid here; the second argument makes that an answer instead of an error.
        // creating_extension is true while an extension's script runs, and its drops are left
        // alone as well.
        const Oid extension = get_extension_oid(VELA_EXTENSION_NAME, true);
        return extension != InvalidOid && !creating_extension;
    });
    if (!installed) return null_result(fcinfo);
    forget_targets();
    const ExtensionObjects& objects = extension_objects();
    // The registry's OID may be one remembered from before the drop, so its table is looked up
    // before any query names it.
    const bool registry_exists =
        frame::host_call([&] { return SearchSysCacheExists1(RELOID, ObjectIdGetDatum(objects.registry)); });
    if (!registry_exists) return null_result(fcinfo);
    spi_connect();
    // A key's check trigger gone (with its column, say) takes the key's triggers on the targets.
    const std::uint64_t triggers_dropped = run_statement(
        "SELECT 1 FROM pg_catalog.pg_event_trigger_dropped_objects() WHERE classid OPERATOR(pg_catalog.=) "
        "'pg_catalog.pg_trigger'::pg_catalog.regclass LIMIT 1",
        SPI_OK_SELECT);
    // The count is 0 or 1 because of the LIMIT; only whether a trigger was dropped matters. Drops
    // made by the extension's own statements skip this block, or drop_target could not remove its
    // anchor trigger.
    if (triggers_dropped > 0 && !own_statements_running) {
        // A target's own trigger keeps its key column: without it no reference to the object
        // could be checked, so only vela_drop_target (or a drop of the table) removes it.
        for (const Target& target : all_targets()) {
            // Targets that still have their key column are passed over; one without it has lost
            // its anchor trigger, and the error undoes the drop.
            if (target.key != InvalidAttrNumber) continue;
            frame::raise_server_error_with(
                origin,
                {ERRCODE_DEPENDENT_OBJECTS_STILL_EXIST,
                 "Unregister the target with vela_drop_target, which drops the trigger with it."},
                "cannot drop trigger ", anchor_trigger_name, " on table \"", table_name(target.table),
                "\": it keeps the key column of the target of object ", target.obj);
        }
        // Its own DROP TRIGGER statements fire this event trigger again. The nested call finds
        // own_statements_running set and skips this block, so the clean-up does not call itself
        // without end.
        drop_orphaned_target_triggers();
    }
    // objsubid 0 picks the table as a whole: dropping its third column is reported with the same
    // OID but objsubid 3, and must not unregister the target.
    const std::string query =
        "SELECT r.obj, r.target::pg_catalog.oid FROM " + qualified_table(objects.registry) +
        " r JOIN pg_catalog.pg_event_trigger_dropped_objects() d ON d.objid "
        "OPERATOR(pg_catalog.=) r.target::pg_catalog.oid AND d.classid "
        "OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objsubid "
        "OPERATOR(pg_catalog.=) 0";
    run_statement(query, SPI_OK_SELECT);
    struct Dropped {
        std::int64_t obj;
        Oid table;
    };
    // SPI_tuptable and SPI_processed are globals that the next statement overwrites, so the rows
    // are copied here before the searches and deletes below run.
    std::vector<Dropped> dropped;
    for (std::uint64_t row = 0; row < SPI_processed; ++row) {
        const Dropped found = frame::host_call([&] {
            bool obj_null = false;
            bool table_null = false;
            const HeapTuple tuple = SPI_tuptable->vals[row];
            const Datum obj = SPI_getbinval(tuple, SPI_tuptable->tupdesc, 1, &obj_null);
            const Datum table = SPI_getbinval(tuple, SPI_tuptable->tupdesc, 2, &table_null);
            return Dropped{DatumGetInt64(obj), DatumGetObjectId(table)};
        });
        dropped.push_back(found);
    }
    // Most drops concern no target and end here, before the foreign keys are read.
    if (dropped.empty()) {
        spi_finish();
        return null_result(fcinfo);
    }
    const std::vector<ForeignKey> keys = all_foreign_keys();
    std::vector<Statement> statements;
    for (const Dropped& table : dropped) {
        for (const ForeignKey& key : keys) {
            if (!refers_to_obj(key, table.obj)) continue;
            const std::string referencing = table_name(key.table);
            // The report is put together step by step because it carries a detail besides its
            // code, hint and message. It has to be started before the parts are set, and the
            // exception at the end hands it on.
            const frame::PendingReport report = frame::report_start(frame::level_error, origin);
            if (report.origin == nullptr) fault::raise_fault("Cannot start error reporting");
            frame::set_report_code_and_hint(ERRCODE_DEPENDENT_OBJECTS_STILL_EXIST,
                                            "Delete the references first, or drop the foreign key with "
                                            "vela_drop_foreign_key.");
            frame::set_report_message(frame::format_report_text_as(
                frame::ReportText::Escaping::none, "cannot drop the target table of object ", table.obj,
                " because foreign key constraint \"", key.name, "\" on table \"", referencing,
                "\" refers to its rows"));
            const std::string detail = "Object " + std::to_string(table.obj) +
                                       " is still referenced from table \"" + referencing + "\".";
            // The text goes through "%s" because a table name may contain a percent sign, which
            // errdetail would otherwise read as a format.
            frame::host_call([&] { errdetail("%s", detail.c_str()); });
            throw frame::RaisedError{frame::RaisedError::report, report.origin, report.origin_length,
                                     report.line};
        }
        // Deletes are only gathered here. They run once the loop has passed every dropped table,
        // so one that is still referred to stops the command before any registry row is removed.
        statements.push_back({"DELETE FROM " + qualified_table(objects.registry) +
                                  " WHERE obj OPERATOR(pg_catalog.=) " + obj_literal(table.obj),
                              SPI_OK_DELETE});
    }
    run_as_registry_owner(statements);
    invalidate_registry();
    spi_finish();
    return null_result(fcinfo);
}

}  // namespace vela
