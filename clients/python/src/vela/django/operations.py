"""Migration operations of the extension's foreign keys: a model's table registered as the
target of an obj (vela_add_target), and the foreign key of a VelaField (vela_add_foreign_key).

    from vela.django.operations import AddForeignKey, AddTarget

    operations = [
        migrations.CreateModel("Post", ...),
        migrations.CreateModel("Comment", [..., ("subject", vela.django.fields.VelaField(null=True))]),
        AddTarget("Post", 1),
        AddForeignKey("Comment", "subject", on_delete="cascade"),
    ]

Both take the table and column names from the migration's state of the model, so a renamed
table or column is followed. They change the database only: the state of the models stays as it
is."""

from django.db.migrations.operations.base import Operation

_ACTIONS = ("no action", "restrict", "cascade", "set null", "set default")


def _table_and_column(state, app_label, model_name, field_name=None):
    model = state.apps.get_model(app_label, model_name)
    table = model._meta.db_table
    if field_name is None:
        return table, None
    return table, model._meta.get_field(field_name).column


class AddTarget(Operation):
    """The model's table becomes the target of object obj in vela_targets; its primary key is
    the key column. Reversed by vela_drop_target."""

    reduces_to_sql = True
    reversible = True

    def __init__(self, model_name, obj):
        self.model_name = model_name
        self.obj = int(obj)

    def deconstruct(self):
        return self.__class__.__name__, [self.model_name, self.obj], {}

    def state_forwards(self, app_label, state):
        pass

    def database_forwards(self, app_label, schema_editor, from_state, to_state):
        table, _ = _table_and_column(to_state, app_label, self.model_name)
        schema_editor.execute("SELECT vela_add_target(%s::bigint, %s::regclass)",
                              [self.obj, schema_editor.quote_name(table)])

    def database_backwards(self, app_label, schema_editor, from_state, to_state):
        schema_editor.execute("SELECT vela_drop_target(%s::bigint)", [self.obj])

    def describe(self):
        return f"Register {self.model_name} as the target of vela object {self.obj}"


class AddForeignKey(Operation):
    """The foreign key of a VelaField: every reference must name a row of its object's target
    table (vela_add_foreign_key). on_delete is one of 'no action', 'restrict', 'cascade',
    'set null', 'set default'. Reversed by vela_drop_foreign_key."""

    reduces_to_sql = True
    reversible = True

    def __init__(self, model_name, field_name, on_delete="no action", name=None):
        if on_delete not in _ACTIONS:
            raise ValueError(f"on_delete is one of {', '.join(_ACTIONS)}, not {on_delete!r}")
        self.model_name = model_name
        self.field_name = field_name
        self.on_delete = on_delete
        self.name = name

    def deconstruct(self):
        kwargs = {"on_delete": self.on_delete}
        if self.name is not None:
            kwargs["name"] = self.name
        return self.__class__.__name__, [self.model_name, self.field_name], kwargs

    def state_forwards(self, app_label, state):
        pass

    def _name(self, table, column):
        return self.name or f"{table}_{column}_fkey"

    def database_forwards(self, app_label, schema_editor, from_state, to_state):
        table, column = _table_and_column(to_state, app_label, self.model_name, self.field_name)
        schema_editor.execute("SELECT vela_add_foreign_key(%s::regclass, %s::name, %s::name, %s::text)",
                              [schema_editor.quote_name(table), column, self._name(table, column), self.on_delete])

    def database_backwards(self, app_label, schema_editor, from_state, to_state):
        table, column = _table_and_column(from_state, app_label, self.model_name, self.field_name)
        schema_editor.execute("SELECT vela_drop_foreign_key(%s::regclass, %s::name)",
                              [schema_editor.quote_name(table), self._name(table, column)])

    def describe(self):
        return f"Add the vela foreign key of {self.model_name}.{self.field_name}"
