"""Django 3.2 (on psycopg2, "django.db.backends.postgresql"): the model field VelaField, its
lookups, and a generic relation over one vela column in place of the content type and object
id of django.contrib.contenttypes' GenericForeignKey.

    from vela.django import Targets, VelaField, VelaGenericForeignKey, VelaReverse

    targets = Targets()                              # the application's obj numbers

    @targets.target(1)
    class Post(models.Model):
        title = models.TextField()
        comments = VelaReverse("blog.Comment", "content_object")

    class Comment(models.Model):
        subject = VelaField(null=True, db_index=True)
        content_object = VelaGenericForeignKey(targets, "subject")

    Comment.objects.filter(content_object=post)      # subject = '1:<post.pk>'
    Comment.objects.filter(subject__obj=1)           # vela_obj_is(subject, 1), by the index
    Comment.objects.prefetch_related("content_object")   # one query for each target table

Migrations take vela.django.operations.AddTarget and AddForeignKey, which register a model's
table in the extension's vela_targets and add the foreign key of a vela column; a reference to
a missing row is then refused with SQLSTATE 23503, which Django raises as IntegrityError."""

from .fields import VelaField, VelaFormField
from .relations import Targets, VelaGenericForeignKey, VelaReverse

__all__ = ["Targets", "VelaField", "VelaFormField", "VelaGenericForeignKey", "VelaReverse"]
