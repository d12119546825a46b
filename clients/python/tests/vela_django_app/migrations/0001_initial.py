# Made by makemigrations (Django 3.2), with the targets and the foreign key of the vela column added.

from django.db import migrations, models
import django.db.models.deletion
import uuid
import vela.django.fields
import vela.django.operations


class Migration(migrations.Migration):

    initial = True

    dependencies = [
        ('contenttypes', '0002_remove_content_type_name'),
    ]

    operations = [
        migrations.CreateModel(
            name='Comment',
            fields=[
                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),
                ('subject', vela.django.fields.VelaField(blank=True, db_index=True, null=True)),
                ('body', models.TextField()),
            ],
        ),
        migrations.CreateModel(
            name='Order',
            fields=[
                ('id', models.UUIDField(default=uuid.uuid4, primary_key=True, serialize=False)),
                ('title', models.TextField()),
            ],
        ),
        migrations.CreateModel(
            name='Photo',
            fields=[
                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),
                ('title', models.TextField()),
            ],
        ),
        migrations.CreateModel(
            name='Post',
            fields=[
                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),
                ('title', models.TextField()),
            ],
        ),
        migrations.CreateModel(
            name='TwoColumnComment',
            fields=[
                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),
                ('object_id', models.TextField(null=True)),
                ('body', models.TextField()),
                ('content_type', models.ForeignKey(null=True, on_delete=django.db.models.deletion.CASCADE, to='contenttypes.contenttype')),
            ],
        ),
        migrations.AddIndex(
            model_name='twocolumncomment',
            index=models.Index(fields=['content_type', 'object_id'], name='vela_django_content_46c651_idx'),
        ),
        vela.django.operations.AddTarget('Post', 1),
        vela.django.operations.AddTarget('Photo', 2),
        vela.django.operations.AddTarget('Order', 3),
        vela.django.operations.AddForeignKey('Comment', 'subject'),
    ]

