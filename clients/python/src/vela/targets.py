"""The application's registry of objects: which model class each `obj` number stands for, the
one map that the ORM associations over a single vela column (vela.sqlalchemy_orm,
vela.django) read. A reference to a row is Vela(obj of its class, its primary key): a local id
for an integer key, a global id for a UUID key.

The extension keeps a registry of its own, the table vela_targets (obj, target table), which
its foreign keys read. The application's registry and the database's must not disagree:
check() compares the two, and a class registered without a number takes it from the database
when load() reads the table. The ORM modules read the rows on their own connections; this
module only compares them."""

import uuid

from .value import Vela

# The rows of the extension's registry, with each target's schema and name, or none where the
# extension has no registry (before 1.4). %s is the extension's schema, quoted.
SCHEMA_QUERY = ("SELECT pg_catalog.quote_ident(n.nspname) FROM pg_catalog.pg_extension e "
                "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) e.extnamespace "
                "WHERE e.extname OPERATOR(pg_catalog.=) 'vela' AND pg_catalog.to_regclass("
                "pg_catalog.quote_ident(n.nspname) OPERATOR(pg_catalog.||) '.vela_targets') IS NOT NULL")
ROWS_QUERY = ("SELECT t.obj, n.nspname, c.relname FROM {schema}.vela_targets t "
              "JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) t.target "
              "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace "
              "ORDER BY t.obj")


class RegistryMismatch(LookupError):
    """The application's registry and the extension's vela_targets disagree."""


class Targets:
    """obj numbers of model classes, both ways. An ORM module subclasses it with the two
    questions only the ORM can answer: the table of a class (schema or None, name) and the
    primary key of an instance."""

    def __init__(self):
        self._obj_of = {}
        self._class_of = {}
        self._unnumbered = []

    # -- what the ORM module answers

    def table_of(self, cls):  # pragma: no cover - each ORM module's own
        raise NotImplementedError

    def key_of(self, instance):  # pragma: no cover
        raise NotImplementedError

    def key_is_uuid(self, cls):  # pragma: no cover
        raise NotImplementedError

    # -- declaring

    def add(self, cls, obj=None):
        """Registers cls as object obj; without obj, load() takes its number from the database.
        Returns cls, so that `targets.add` is a class decorator too (`@targets.target(1)`)."""
        if obj is None:
            if cls not in self._unnumbered and cls not in self._obj_of:
                self._unnumbered.append(cls)
            return cls
        Vela(obj, 0)  # the range check of an obj
        if self._class_of.get(obj, cls) is not cls:
            raise ValueError(f"obj {obj} is {self._class_of[obj].__name__} already, not {cls.__name__}")
        if self._obj_of.get(cls, obj) != obj:
            raise ValueError(f"{cls.__name__} is obj {self._obj_of[cls]} already, not {obj}")
        self._obj_of[cls] = obj
        self._class_of[obj] = cls
        if cls in self._unnumbered:
            self._unnumbered.remove(cls)
        return cls

    def target(self, obj=None):
        """The class decorator of add()."""
        return lambda cls: self.add(cls, obj)

    # -- reading

    def obj_of(self, cls):
        try:
            return self._obj_of[cls]
        except KeyError:
            if cls in self._unnumbered:
                raise LookupError(f"{cls.__name__} has no obj number yet: load() reads it from the "
                                  "database's vela_targets") from None
            raise LookupError(f"{cls.__name__} is not a registered target of vela references") from None

    def class_of(self, obj):
        try:
            return self._class_of[obj]
        except KeyError:
            raise LookupError(f"obj {obj} is no registered model class") from None

    def classes(self):
        return dict(self._class_of)

    def ref_of(self, instance):
        """The reference to a row: its class's obj and its primary key."""
        cls = type(instance)
        obj = self.obj_of(cls)
        key = self.key_of(instance)
        if key is None:
            raise ValueError(f"this {cls.__name__} has no primary key yet, so no reference to it")
        return Vela(obj, key if isinstance(key, uuid.UUID) else int(key))

    def key_from_ref(self, ref):
        """The class and primary key a reference names."""
        cls = self.class_of(ref.obj)
        if self.key_is_uuid(cls):
            if ref.is_local:
                raise ValueError(f"{ref} has a local id, but {cls.__name__} has UUID keys")
            return cls, ref.id
        if ref.is_global:
            raise ValueError(f"{ref} has a UUID, but {cls.__name__} has integer keys")
        return cls, ref.id

    # -- the extension's registry

    def _declared_tables(self):
        return {obj: self.table_of(cls) for obj, cls in self._class_of.items()}

    @staticmethod
    def _same_table(declared, schema, name):
        return declared[1] == name and declared[0] in (None, schema)

    def compare(self, rows):
        """The disagreements (texts) between this registry and the rows (obj, schema, table) of
        vela_targets: a class whose obj names another table there, or whose table is there under
        another obj, or that is not there at all."""
        rows = list(rows)
        problems = []
        by_obj = {obj: (schema, name) for obj, schema, name in rows}
        for obj, cls in sorted(self._class_of.items()):
            declared = self.table_of(cls)
            if obj in by_obj:
                if not self._same_table(declared, *by_obj[obj]):
                    problems.append(f"obj {obj} is {cls.__name__} (table {declared[1]}) here, "
                                    f"but table {by_obj[obj][1]} in vela_targets")
                continue
            elsewhere = [o for o, schema, name in rows if self._same_table(declared, schema, name)]
            if elsewhere:
                problems.append(f"{cls.__name__} is obj {obj} here, but its table {declared[1]} is "
                                f"obj {elsewhere[0]} in vela_targets")
            else:
                problems.append(f"{cls.__name__} (obj {obj}, table {declared[1]}) is not in vela_targets")
        return problems

    def check(self, rows):
        """RegistryMismatch unless every registered class is in vela_targets with its number."""
        problems = self.compare(rows)
        if problems:
            raise RegistryMismatch("the model registry and the database's vela_targets disagree: "
                                   + "; ".join(problems))

    def load(self, rows):
        """Numbers every class registered without one from the rows of vela_targets, then
        check()s the whole registry against them."""
        rows = list(rows)
        for cls in list(self._unnumbered):
            declared = self.table_of(cls)
            found = [obj for obj, schema, name in rows if self._same_table(declared, schema, name)]
            if not found:
                raise RegistryMismatch(f"{cls.__name__} (table {declared[1]}) is not in vela_targets")
            self.add(cls, found[0])
        self.check(rows)

    def add_target_statements(self):
        """The SQL that registers every numbered class in vela_targets (vela_add_target), for a
        migration: one SELECT of (obj, 'table') pairs, the table's name quoted as a literal."""
        pairs = []
        for obj, cls in sorted(self._class_of.items()):
            schema, name = self.table_of(cls)
            qualified = _ident(name) if schema is None else f"{_ident(schema)}.{_ident(name)}"
            pairs.append((obj, qualified))
        return [f"SELECT vela_add_target({obj}::bigint, {_literal(name)}::regclass)" for obj, name in pairs]


def _ident(name):
    return '"' + name.replace('"', '""') + '"'


def _literal(text):
    return "'" + text.replace("'", "''") + "'"


def read_rows(cursor):
    """The rows of vela_targets on a DB-API cursor, or None where the extension has none."""
    cursor.execute(SCHEMA_QUERY)
    found = cursor.fetchone()
    if found is None:
        return None
    cursor.execute(ROWS_QUERY.format(schema=found[0]))
    return [(int(obj), schema, name) for obj, schema, name in cursor.fetchall()]
