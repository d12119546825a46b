#pragma once
// What the foreign keys' triggers and functions share: a foreign key's definition as its
// triggers carry it, the queries they run and the violation reports, in the server's own words.
//
// A foreign key named N on the vela column c of table R is:
// - on R, the constraint trigger N, AFTER INSERT OR UPDATE OF c, FOR EACH ROW, deferrable as the
//   key is, running vela_ref_check(on_delete, on_update, 'valid' | 'not valid'): the referencing
//   side's check (the column list keeps c across renames);
// - on each registered target T, the constraint trigger N FROM R, AFTER DELETE OR UPDATE OF the
//   key, running vela_ref_action(N, on_delete, on_update); when the key is deferrable, the NO
//   ACTION events stay in N and the others (RESTRICT, CASCADE, SET NULL, SET DEFAULT, which the
//   server never defers) move to a trigger of their own, N_actions, NOT DEFERRABLE;
// - on each target, once for all keys, the trigger vela_target (registry.hpp), whose TRUNCATE
//   statement trigger refuses to leave references without their rows.
// All are ordinary triggers, so pg_dump writes and restores them as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/report.hpp"
#include "host/server.hpp"
#include "references/registry.hpp"
#include "value/vela.hpp"

namespace vela::references {

enum class Action : std::uint8_t { no_action, restricted, cascade, set_null, set_default };

std::optional<Action> action_of_text(std::string_view word) noexcept;
// The text a trigger argument carries ("no action", ...), and the SQL words.
const char* action_text(Action action) noexcept;
const char* action_sql(Action action) noexcept;

// A foreign key as its check trigger defines it.
struct ForeignKey {
    Oid trigger;        // the check trigger
    Oid table;          // the referencing table
    AttrNumber column;  // its vela column
    std::string name;   // the constraint's name
    Action on_delete;
    Action on_update;
    bool deferrable;
    bool initially_deferred;
    bool valid;
};

// The foreign key whose check trigger is this one (its arguments read); nothing when the
// arguments are not a key's.
std::optional<ForeignKey> foreign_key_of_trigger(Oid trigger, Oid table, AttrNumber column, std::string name,
                                                 bool deferrable, bool initially_deferred,
                                                 const std::vector<std::string>& args);

// Every foreign key of the database (the roots, not the clones on partitions); or those of one
// table, or the one by name on a table.
std::vector<ForeignKey> all_foreign_keys();
std::optional<ForeignKey> foreign_key_named(Oid table, std::string_view name);

// A key's trigger on a target (not a clone on a partition).
struct TargetTrigger {
    std::string name;
    Oid table;
    Oid referencing_table;
    std::string constraint;  // its key's name
};

std::vector<TargetTrigger> all_target_triggers();

// The id of a key value as a vela value of obj; nothing when no vela value refers to it (a
// negative integer, a UUID that a vela value cannot hold as global).
std::optional<Vela> reference_to(std::int64_t obj, KeyKind kind, Datum key);

// The key value a reference names in a target; nothing when its id does not fit the key's type
// (a UUID for an integer key, a local id for a uuid key, a local id beyond the type's range).
// A uuid key points into value.
std::optional<Datum> key_of_reference(const Vela& value, KeyKind kind);

// The text of a key value as the server's messages show it.
std::string key_text(KeyKind kind, Datum key);

// A violation of the referencing side: the server's message, with the reference and why it
// names nothing (no row, or no target).
[[noreturn]] void raise_missing_reference(Oid table, AttrNumber column, const std::string& constraint,
                                          const Vela& value, const Target* target);

// A violation of the target side: the row's key is still referenced.
[[noreturn]] void raise_still_referenced(Oid target_table, AttrNumber key, KeyKind kind, Datum key_value,
                                         Oid referencing_table, const std::string& constraint);

// An ERROR in the server's terms: SQLSTATE, message, detail (none when empty), and the schema,
// table and constraint fields of the table the constraint is on.
[[noreturn]] void raise_constraint_error(frame::Site site, int sqlstate, const std::string& message,
                                         const std::string& detail, Oid table, const std::string& constraint);

// A target whose anchor trigger is gone: its key column is no longer known.
[[noreturn]] void raise_lost_key(const Target& target);

// Whether the current user may see the values of a table's column in a message, as the server
// decides for its foreign keys' details.
bool may_show_column(Oid table, AttrNumber column);

// CREATE CONSTRAINT TRIGGER statements of a key: its check trigger; its triggers on a target.
std::string check_trigger_sql(const ForeignKey& key);
std::vector<std::string> target_triggers_sql(const ForeignKey& key, const Target& target);

// The one-pass validation of a key's rows: the first reference that names nothing, if any.
std::optional<Vela> first_missing_reference(const ForeignKey& key);

// Whether any row of a key's table refers to obj (with the latest snapshot, as a check of the
// target side).
bool refers_to_obj(const ForeignKey& key, std::int64_t obj);

}  // namespace vela::references
