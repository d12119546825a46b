"""VelaField: a vela column as a Vela attribute, with the lookups of a value (exact, in, lt,
lte, gt, gte, isnull) and `obj`, which is vela_obj_is(column, obj), answered by the column's
b-tree index."""

from django import forms
from django.core.exceptions import ValidationError
from django.db import models
from django.db.models import Lookup

from ..value import Vela

_FORM_HELP = "a vela text is <obj>:<local id> or <obj>:<uuid>, such as '5:42'"


def _cast(value):
    """A Vela from a Vela or its text (read strictly); None for None and an empty text."""
    if value is None or isinstance(value, Vela):
        return value
    if isinstance(value, str):
        return None if value == "" else Vela.parse(value)
    raise TypeError(f"a vela field takes a Vela or a vela text, not {type(value).__name__}")


class VelaFormField(forms.CharField):
    """A form's text of a vela value, refused with the form of the text when it is none."""

    default_error_messages = {"invalid": f"Enter a vela reference: {_FORM_HELP}."}

    def to_python(self, value):
        value = super().to_python(value)
        try:
            return _cast(value.strip() if isinstance(value, str) else value)
        except ValueError:
            raise ValidationError(self.error_messages["invalid"], code="invalid") from None

    def prepare_value(self, value):
        return "" if value is None else str(value)


class VelaField(models.Field):
    description = "A vela reference (an object number and a local id or a UUID)"
    empty_strings_allowed = False
    default_error_messages = {"invalid": f"'%(value)s' is not a vela reference: {_FORM_HELP}."}

    def db_type(self, connection):
        return "vela"

    def from_db_value(self, value, expression, connection):
        return _cast(value)

    def to_python(self, value):
        try:
            return _cast(value)
        except (TypeError, ValueError):
            raise ValidationError(self.error_messages["invalid"], code="invalid",
                                  params={"value": value}) from None

    def get_prep_value(self, value):
        value = super().get_prep_value(value)
        if isinstance(value, models.Model):
            value = self._targets().ref_of(value)
        value = _cast(value)
        return None if value is None else str(value)  # an untyped literal, read as vela

    def value_to_string(self, obj):
        value = self.value_from_object(obj)
        return "" if value is None else str(value)

    def _targets(self):
        """The registry of the generic relation over this field: a row in a condition
        (filter(subject=post)) is its reference."""
        for field in self.model._meta.private_fields:
            if getattr(field, "vela_field", None) == self.name:
                return field.targets
        raise TypeError(f"{self.model._meta.label}.{self.name} has no VelaGenericForeignKey, so it "
                        "takes Vela values and texts, not rows")

    def pre_save(self, model_instance, add):
        # A target that had no primary key when it was assigned gives its reference now.
        for field in model_instance._meta.private_fields:
            if getattr(field, "vela_field", None) == self.name:
                field.resolve_pending(model_instance)
        return super().pre_save(model_instance, add)

    def formfield(self, **kwargs):
        return super().formfield(**{"form_class": VelaFormField, **kwargs})


@VelaField.register_lookup
class ObjIs(Lookup):
    """column__obj=N: vela_obj_is(column, N), every reference of object N."""

    lookup_name = "obj"
    prepare_rhs = False

    def get_prep_lookup(self):
        if not isinstance(self.rhs, int) or isinstance(self.rhs, bool):
            raise TypeError(f"the obj lookup takes an int, not {type(self.rhs).__name__}")
        Vela(self.rhs, 0)  # the range check of an obj
        return self.rhs

    def as_sql(self, compiler, connection):
        lhs, lhs_params = self.process_lhs(compiler, connection)
        rhs, rhs_params = self.process_rhs(compiler, connection)
        return f"vela_obj_is({lhs}, {rhs}::bigint)", [*lhs_params, *rhs_params]
