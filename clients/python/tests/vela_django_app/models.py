import uuid

from django.contrib.contenttypes.fields import GenericForeignKey
from django.contrib.contenttypes.models import ContentType
from django.db import models

from vela.django import Targets, VelaField, VelaGenericForeignKey, VelaReverse

targets = Targets()


@targets.target(1)
class Post(models.Model):
    title = models.TextField()
    comments = VelaReverse("vela_django_app.Comment", "content_object")

    def __str__(self):
        return f"post {self.title}"


@targets.target(2)
class Photo(models.Model):
    title = models.TextField()
    comments = VelaReverse("vela_django_app.Comment", "content_object")

    def __str__(self):
        return f"photo {self.title}"


@targets.target(3)
class Order(models.Model):
    id = models.UUIDField(primary_key=True, default=uuid.uuid4)
    title = models.TextField()
    comments = VelaReverse("vela_django_app.Comment", "content_object")

    def __str__(self):
        return f"order {self.title}"


class Comment(models.Model):
    subject = VelaField(null=True, blank=True, db_index=True)
    content_object = VelaGenericForeignKey(targets, "subject")
    body = models.TextField()


class TwoColumnComment(models.Model):
    content_type = models.ForeignKey(ContentType, null=True, on_delete=models.CASCADE)
    object_id = models.TextField(null=True)
    content_object = GenericForeignKey("content_type", "object_id")
    body = models.TextField()

    class Meta:
        indexes = [models.Index(fields=["content_type", "object_id"])]
