"""The generic relation over one vela column: VelaGenericForeignKey on the referencing model
(the row the column names, read, written and prefetched), VelaReverse on each target (the rows
that refer to this one), and Targets, the application's registry of obj numbers."""

from collections import defaultdict

from django.apps import apps
from django.core import checks
from django.db import DEFAULT_DB_ALIAS, connections, models
from django.db.models.fields.mixins import FieldCacheMixin

from .. import targets as _targets

RegistryMismatch = _targets.RegistryMismatch


class Targets(_targets.Targets):
    """The registry of model classes and their obj numbers."""

    def table_of(self, cls):
        return None, cls._meta.db_table

    def key_of(self, instance):
        return instance.pk

    def key_is_uuid(self, cls):
        return isinstance(cls._meta.pk, models.UUIDField)

    def read(self, using=DEFAULT_DB_ALIAS):
        """The rows of the database's vela_targets (obj, schema, table); LookupError where the
        extension has no such registry."""
        with connections[using].cursor() as cursor:
            rows = _targets.read_rows(cursor)
        if rows is None:
            raise LookupError("this database's vela has no registry of targets (vela_targets, 1.4)")
        return rows

    def check_database(self, using=DEFAULT_DB_ALIAS):
        """RegistryMismatch unless vela_targets holds every registered model with its number."""
        self.check(self.read(using))

    def load_database(self, using=DEFAULT_DB_ALIAS):
        """Numbers the models registered without one from vela_targets, and checks the rest."""
        self.load(self.read(using))

    def system_errors(self, databases):
        """The errors of Django's check framework where the registry and vela_targets of one of
        the databases (aliases) disagree."""
        errors = []
        for using in databases or ():
            try:
                problems = self.compare(self.read(using))
            except LookupError as error:
                problems = [str(error)]
            errors.extend(checks.Error(problem, hint="the obj numbers of the models are those of "
                                       "vela_targets (vela.django.operations.AddTarget)",
                                       obj=using, id="vela.E001") for problem in problems)
        return errors

    def register_check(self):
        """Registers the comparison as a database check of Django's check framework: `manage.py
        check --database default` (and migrate) then fails when the two disagree. Returns the
        check function."""
        def vela_targets_check(app_configs=None, databases=None, **kwargs):
            return self.system_errors(databases)
        checks.register(vela_targets_check, checks.Tags.database)
        return vela_targets_check


class VelaGenericForeignKey(FieldCacheMixin):
    """The row a VelaField refers to: its obj picks the model in the registry, its id the row.

        subject = VelaField(null=True, db_index=True)
        content_object = VelaGenericForeignKey(targets, "subject")

    Assigning a row sets the field to its reference; an unsaved row gives it when the
    referencing row is saved, which is refused while the target has no primary key.
    prefetch_related("content_object") loads the targets of a list with one query for each
    model; the VelaField takes rows in conditions, filter(subject=row) and
    filter(subject__in=[row, ...])."""

    auto_created = False
    concrete = False
    editable = False
    hidden = False
    is_relation = True
    many_to_many = False
    many_to_one = True
    one_to_many = False
    one_to_one = False
    related_model = None
    remote_field = None
    column = None

    def __init__(self, targets, field):
        self.targets = targets
        self.vela_field = field

    def contribute_to_class(self, cls, name, **kwargs):
        self.name = name
        self.model = cls
        cls._meta.add_field(self, private=True)
        setattr(cls, name, self)

    def get_cache_name(self):
        return self.name

    def get_filter_kwargs_for_object(self, obj):
        return {self.vela_field: getattr(obj, self._attname())}

    def get_forward_related_filter(self, obj):
        return {self.vela_field: self.targets.ref_of(obj)}

    def __str__(self):
        return f"{self.model._meta.label}.{self.name}"

    def check(self, **kwargs):
        from .fields import VelaField
        try:
            field = self.model._meta.get_field(self.vela_field)
        except Exception:
            field = None
        if not isinstance(field, VelaField):
            return [checks.Error(f"{self} refers to '{self.vela_field}', which is no VelaField of "
                                 f"{self.model._meta.object_name}", obj=self, id="vela.E002")]
        return []

    def _attname(self):
        return self.model._meta.get_field(self.vela_field).attname

    def _load(self, ref, using):
        cls, key = self.targets.key_from_ref(ref)
        return cls._base_manager.using(using).filter(pk=key).first()

    def __get__(self, instance, cls=None):
        if instance is None:
            return self
        ref = getattr(instance, self._attname())
        target = self.get_cached_value(instance, default=None)
        if target is not None and target.pk is not None and ref is not None \
                and type(target) in self.targets.classes().values() and self.targets.ref_of(target) == ref:
            return target
        if target is not None and target.pk is None and ref is None:
            return target  # assigned before it was saved
        target = None if ref is None else self._load(ref, instance._state.db)
        self.set_cached_value(instance, target)
        return target

    def __set__(self, instance, value):
        ref = None
        if value is not None:
            self.targets.obj_of(type(value))  # a registered model, or LookupError now
            if value.pk is not None:
                ref = self.targets.ref_of(value)
        setattr(instance, self._attname(), ref)
        self.set_cached_value(instance, value)

    def resolve_pending(self, instance):
        """At the save of instance: the reference of a target assigned before it had a key."""
        target = self.get_cached_value(instance, default=None)
        if target is None or getattr(instance, self._attname()) is not None:
            return
        if target.pk is None:
            raise ValueError(f"save() prohibited to prevent data loss due to unsaved related object "
                             f"'{self.name}'")
        setattr(instance, self._attname(), self.targets.ref_of(target))

    def get_prefetch_queryset(self, instances, queryset=None):
        if queryset is not None:
            raise ValueError("a custom queryset cannot be used for a vela generic relation")
        attname = self._attname()
        wanted = defaultdict(set)
        using = instances[0]._state.db if instances else None
        for instance in instances:
            ref = getattr(instance, attname)
            if ref is not None:
                cls, key = self.targets.key_from_ref(ref)
                wanted[cls].add(key)
        found = []
        for cls, keys in wanted.items():
            found.extend(cls._base_manager.using(using).filter(pk__in=keys))
        return (found, self.targets.ref_of, lambda instance: getattr(instance, attname), True, self.name, False)


class VelaReverse:
    """On a target: the rows of the referencing model (a class or its "app_label.Model") whose
    generic relation names this row, as a QuerySet filtered on the vela column, which its
    index answers.

        comments = VelaReverse("blog.Comment", "content_object")
        post.comments.order_by("id")"""

    def __init__(self, referencing, relation):
        self.referencing = referencing
        self.relation = relation

    def _model(self):
        if not isinstance(self.referencing, str):
            return self.referencing
        try:
            return apps.get_model(self.referencing)
        except LookupError:
            # A model of an app_label that is not an installed app, as in a script.
            app_label, _, name = self.referencing.partition(".")
            found = apps.all_models.get(app_label, {}).get(name.lower())
            if found is None:
                raise
            return found

    def __get__(self, instance, cls=None):
        if instance is None:
            return self
        model = self._model()
        relation = model._meta.get_field(self.relation)
        ref = relation.targets.ref_of(instance)
        return model._default_manager.using(instance._state.db).filter(**{relation.vela_field: ref})
