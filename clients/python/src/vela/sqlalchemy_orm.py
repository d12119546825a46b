"""A polymorphic association of the SQLAlchemy 1.4 ORM over one vela column, in place of the
two columns (a type and an id) of the usual generic association.

    from vela.sqlalchemy import VelaType
    from vela.sqlalchemy_orm import Targets

    targets = Targets()                                  # the application's obj numbers

    @targets.target(1)
    class Post(Base):
        __tablename__ = "posts"
        id = Column(Integer, primary_key=True)
        comments = targets.referenced_by("Comment", "subject")   # the reverse, a relationship

    class Comment(Base):
        __tablename__ = "comments"
        id = Column(Integer, primary_key=True)
        subject_ref = Column("subject", VelaType, index=True)
        subject = targets.association("subject_ref")   # reads and writes the row itself

    comment.subject = post                               # subject_ref becomes Vela(1, post.id)
    session.execute(select(Comment).where(Comment.subject == post))
    session.execute(select(Comment).where(Comment.subject.of_class(Post)))   # vela_obj_is
    session.execute(select(Comment).execution_options(vela_preload=[Comment.subject]))

Integer primary keys are local ids, UUID primary keys global ids. `vela_preload` (or
preload(session, comments, Comment.subject)) loads the targets of many references with one
query for each target class; the association then reads them from the session's identity map.
A reference to a missing row is refused by the database's foreign key (vela_add_foreign_key)
with SQLSTATE 23503, which SQLAlchemy raises as IntegrityError."""

import uuid
from collections import defaultdict

from sqlalchemy import BigInteger, event, func, inspect, literal, select
from sqlalchemy.orm import Session, foreign, object_session, relationship, remote

from . import targets as _targets
from .sqlalchemy import VelaType  # noqa: F401 - the column type of the association
from .value import Vela

RegistryMismatch = _targets.RegistryMismatch


class Targets(_targets.Targets):
    """The registry of mapped classes and their obj numbers, with the association and its
    reverse built on it."""

    def table_of(self, cls):
        table = inspect(cls).local_table
        return table.schema, table.name

    def _key_column(self, cls):
        keys = inspect(cls).primary_key
        if len(keys) != 1:
            raise TypeError(f"{cls.__name__} has {len(keys)} primary key columns; a vela reference "
                            "names a row by one")
        return keys[0]

    def key_is_uuid(self, cls):
        try:
            return self._key_column(cls).type.python_type is uuid.UUID
        except NotImplementedError:
            return False

    def key_of(self, instance):
        state = inspect(instance)
        if state.identity is not None:
            return state.identity[0]
        return state.mapper.primary_key_from_instance(instance)[0]

    # -- the extension's registry, read on a Connection (or an Engine, a Session)

    def read(self, bind):
        """The rows of the database's vela_targets (obj, schema, table); LookupError where the
        extension has no such registry."""
        connection = bind.connection() if isinstance(bind, Session) else bind
        if hasattr(connection, "connect") and not hasattr(connection, "connection"):
            with connection.connect() as opened:
                return self.read(opened)
        cursor = connection.connection.cursor()
        try:
            rows = _targets.read_rows(cursor)
        finally:
            cursor.close()
        if rows is None:
            raise LookupError("this database's vela has no registry of targets (vela_targets, 1.4)")
        return rows

    def check_database(self, bind):
        """RegistryMismatch unless vela_targets holds every registered class with its number."""
        self.check(self.read(bind))

    def load_database(self, bind):
        """Numbers the classes registered without one from vela_targets, and checks the rest."""
        self.load(self.read(bind))

    # -- the association and its reverse

    def association(self, column):
        """The descriptor of the row a vela attribute (the mapped attribute named column)
        refers to."""
        return Association(self, column)

    def referenced_by(self, referencing, association, **options):
        """The reverse of an association, on a target class: a read-only relationship to the
        rows of referencing (a class or its name) whose association names this row, loaded
        through `column = vela_local(obj, id)` (vela_global for UUID keys), which the column's
        b-tree index answers. selectinload() and joinedload() take it as any relationship."""
        made = {}

        def join():
            prop = made["relationship"]
            target = prop.parent.class_
            through = getattr(prop.mapper.class_, association)
            if not isinstance(through, Comparator):
                raise TypeError(f"{prop.mapper.class_.__name__}.{association} is no vela association")
            column = through.association.mapped_column()
            key = self._key_column(target)
            make = func.vela_global if self.key_is_uuid(target) else func.vela_local
            return foreign(remote(column)) == make(literal(self.obj_of(target), BigInteger), key)

        options.setdefault("viewonly", True)
        made["relationship"] = relationship(referencing, primaryjoin=join, **options)
        return made["relationship"]


class Association:
    """`comment.subject`: the row that the vela attribute refers to, found by its obj in the
    registry and by its id in that class's table (or the session's identity map); assigning a
    row sets the attribute to its reference."""

    def __init__(self, registry, column):
        self.registry = registry
        self.column = column
        self.name = None
        self.owner = None

    def __set_name__(self, owner, name):
        self.name, self.owner = name, owner
        self._cache = f"_vela_{name}"
        # A target that had no primary key when it was assigned gets its reference on the
        # row's flush.
        event.listen(owner, "before_insert", self._before_write, propagate=True)
        event.listen(owner, "before_update", self._before_write, propagate=True)

    def mapped_column(self):
        return inspect(self.owner).get_property(self.column).columns[0]

    def __get__(self, instance, owner=None):
        if instance is None:
            return Comparator(self)
        ref = getattr(instance, self.column)
        cached = instance.__dict__.get(self._cache)
        if cached is not None and (cached[0] == ref or (cached[0] is None and ref is None)):
            return cached[1]
        if ref is None:
            return None
        cls, key = self.registry.key_from_ref(ref)
        session = object_session(instance)
        if session is None:
            raise LookupError(f"{type(instance).__name__}.{self.name}: the row is in no session, "
                              "so its target cannot be loaded")
        found = session.get(cls, key)
        instance.__dict__[self._cache] = (ref, found)
        return found

    def __set__(self, instance, target):
        if target is None:
            setattr(instance, self.column, None)
            instance.__dict__[self._cache] = (None, None)
            return
        self.registry.obj_of(type(target))  # a registered class, or LookupError now
        if self.registry.key_of(target) is None:
            # Its key comes with its INSERT: from the session's flush now if there is a session,
            # else at this row's flush (which must then find the target flushed).
            session = object_session(target) or object_session(instance)
            if session is not None:
                session.add(target)
                session.flush([target])
        if self.registry.key_of(target) is None:
            instance.__dict__[self._cache] = (None, target)
            setattr(instance, self.column, None)
            return
        ref = self.registry.ref_of(target)
        setattr(instance, self.column, ref)
        instance.__dict__[self._cache] = (ref, target)

    def _before_write(self, mapper, connection, instance):
        cached = instance.__dict__.get(self._cache)
        if cached is None or cached[0] is not None or cached[1] is None:
            return
        target = cached[1]
        if self.registry.key_of(target) is None:
            raise ValueError(f"{type(instance).__name__}.{self.name} is a {type(target).__name__} that "
                             "has no primary key yet: flush it before the row that refers to it")
        ref = self.registry.ref_of(target)
        setattr(instance, self.column, ref)
        instance.__dict__[self._cache] = (ref, target)


class Comparator:
    """`Comment.subject` in a query: conditions on the vela column."""

    def __init__(self, association):
        self.association = association

    @property
    def _column(self):
        return getattr(self.association.owner, self.association.column)

    def _ref(self, target):
        return target if isinstance(target, Vela) else self.association.registry.ref_of(target)

    def __eq__(self, target):
        return self._column.is_(None) if target is None else self._column == self._ref(target)

    def __ne__(self, target):
        return self._column.isnot(None) if target is None else self._column != self._ref(target)

    __hash__ = object.__hash__

    def in_(self, targets):
        return self._column.in_([self._ref(target) for target in targets])

    def of_class(self, cls):
        """vela_obj_is(column, obj of cls): every reference to a row of cls, by the index."""
        return self._column.obj_is(self.association.registry.obj_of(cls))


def preload(session, instances, *associations):
    """Loads the targets of the associations of instances into the session: one query for each
    target class (`WHERE key IN (...)`), however many rows refer to it. Returns instances."""
    instances = list(instances)
    for through in associations:
        association = through.association if isinstance(through, Comparator) else through
        registry, owner = association.registry, association.owner
        refs = [(instance, getattr(instance, association.column))
                for instance in instances if isinstance(instance, owner)]
        wanted = defaultdict(set)
        for _, ref in refs:
            if ref is not None:
                cls, key = registry.key_from_ref(ref)
                wanted[cls].add(key)
        found = {}
        for cls, keys in wanted.items():
            key = registry._key_column(cls)
            column = getattr(cls, inspect(cls).get_property_by_column(key).key)
            for row in session.execute(select(cls).where(column.in_(sorted(keys, key=str)))).scalars():
                found[registry.ref_of(row)] = row
        for instance, ref in refs:
            instance.__dict__[association._cache] = (ref, found.get(ref) if ref is not None else None)
    return instances


@event.listens_for(Session, "do_orm_execute")
def _preload_on_execute(state):
    """select(...).execution_options(vela_preload=[Comment.subject]): the rows come back with
    the targets of those associations loaded, one query for each target class."""
    wanted = state.execution_options.get("vela_preload")
    if not wanted or not state.is_select:
        return None
    frozen = state.invoke_statement().freeze()
    instances = [entity for row in frozen() for entity in row]
    preload(state.session, instances, *wanted)
    return frozen()
