"""The Django 3.2 field and generic relation over one vela column (vela.django) against a real
server, on psycopg2: the app's migration (with the extension's targets and foreign key) run and
matching its models, each kind of target written and read back, local and UUID keys, NULL, the
lookups, a reference to nothing refused as IntegrityError, prefetch_related of mixed targets
with one query for each table, the index behind the obj lookup and the reverse accessor, the
same rows as contenttypes' GenericForeignKey, the admin's form and display, and the registry
compared with the database's vela_targets."""

import re
import sys

import django
import django.conf

from clienttest import Vela, main, velatest
from ormtest import DANGLING_REFERENCES, HERE, VelaKeysDatabase

sys.path.insert(0, HERE)  # the test app, vela_django_app

KIND_NAMES = [("Post", "a post"), ("Photo", "a photo"), ("Order", "an order")]


class DjangoVela(VelaKeysDatabase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        django.conf.settings.configure(
            INSTALLED_APPS=["django.contrib.contenttypes", "vela_django_app"],
            DATABASES={"default": {"ENGINE": "django.db.backends.postgresql", "NAME": cls.database,
                                   "HOST": velatest.PGHOST, "PORT": str(velatest.PGPORT),
                                   "USER": velatest.PGUSER}},
            DEFAULT_AUTO_FIELD="django.db.models.BigAutoField", USE_TZ=True)
        django.setup()
        from django.core.management import call_command
        call_command("migrate", verbosity=0)
        from vela_django_app import models
        cls.m = models
        cls.kinds = [(getattr(models, name), what) for name, what in KIND_NAMES]
        rows = [kind.objects.create(title=f"{what} {n}") for kind, what in cls.kinds for n in range(3)]
        for n in range(30):
            row = rows[n * 7 % len(rows)]
            models.Comment.objects.create(content_object=row, body=f"comment {n}")
            models.TwoColumnComment.objects.create(content_object=row, body=f"comment {n}")
        models.Comment.objects.create(body="about nothing")
        models.TwoColumnComment.objects.create(body="about nothing")
        from django.db import connection
        with connection.cursor() as cursor:
            # Many more about the orders, so that a look-up of one post's or photo's is selective.
            cursor.execute("INSERT INTO vela_django_app_comment (subject, body) "
                           "SELECT vela_global(3, o.id), 'more' FROM vela_django_app_order o, "
                           "generate_series(1, 700)")
            cursor.execute("ANALYZE")

    @classmethod
    def tearDownClass(cls):
        from django.db import connections
        connections.close_all()
        super().tearDownClass()

    def queries(self):
        from django.db import connection
        from django.test.utils import CaptureQueriesContext
        return CaptureQueriesContext(connection)

    def test_migration_ran_and_matches_the_models(self):
        from io import StringIO

        from django.core.management import call_command
        call_command("makemigrations", "vela_django_app", check=True, dry_run=True, stdout=StringIO())
        from django.db import connection
        with connection.cursor() as cursor:
            cursor.execute("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                           "WHERE attrelid = 'vela_django_app_comment'::regclass AND attname = 'subject'")
            self.assertEqual(cursor.fetchone(), ("vela",))
            cursor.execute("SELECT tgname FROM pg_trigger WHERE tgrelid = 'vela_django_app_comment'::regclass")
            self.assertIn(("vela_django_app_comment_subject_fkey",), cursor.fetchall())
        self.assertEqual([(obj, table) for obj, _, table in self.m.targets.read()],
                         [(1, "vela_django_app_post"), (2, "vela_django_app_photo"), (3, "vela_django_app_order")])

    def test_each_kind_of_target_and_null_written_and_read_back(self):
        for kind, what in self.kinds + [(None, None)]:
            with self.subTest(target=kind and kind.__name__):
                target = None if kind is None else kind.objects.create(title=f"{what} written")
                made = self.m.Comment.objects.create(content_object=target, body="written")
                comment = self.m.Comment.objects.get(pk=made.pk)
                if kind is None:
                    self.assertIsNone(comment.subject)
                    self.assertIsNone(comment.content_object)
                    continue
                self.assertEqual(comment.subject, Vela(self.m.targets.obj_of(kind), target.pk))
                self.assertEqual(comment.subject.is_global, kind is self.m.Order)
                self.assertEqual(comment.content_object, target)
                self.assertEqual(comment.content_object.title, f"{what} written")

    def test_a_target_saved_after_its_assignment_gives_the_reference(self):
        post = self.m.Post(title="not saved yet")
        comment = self.m.Comment(content_object=post, body="early")
        with self.assertRaisesRegex(ValueError, "unsaved related object 'content_object'"):
            comment.save()
        post.save()
        comment.save()
        self.assertEqual(self.m.Comment.objects.get(pk=comment.pk).subject, Vela(1, post.pk))

    def test_a_reference_to_nothing_is_refused(self):
        from django.db import IntegrityError, transaction
        for what, ref in DANGLING_REFERENCES:
            with self.subTest(what):
                with self.assertRaises(IntegrityError) as raised, transaction.atomic():
                    self.m.Comment.objects.create(subject=ref, body=what)
                self.assertEqual(raised.exception.__cause__.pgcode, "23503")

    def test_lookups(self):
        refs = [ref for ref in self.m.Comment.objects.values_list("subject", flat=True).distinct() if ref is not None]
        middle = sorted(refs)[len(refs) // 2]
        cases = [
            ("exact", {"subject": middle}, lambda ref: ref == middle),
            ("exact, a text", {"subject": str(middle)}, lambda ref: ref == middle),
            ("in", {"subject__in": refs[:3]}, lambda ref: ref in refs[:3]),
            ("lt", {"subject__lt": middle}, lambda ref: ref < middle),
            ("gt", {"subject__gt": middle}, lambda ref: ref > middle),
            ("gte", {"subject__gte": middle}, lambda ref: ref >= middle),
            ("obj", {"subject__obj": 2}, lambda ref: ref.obj == 2),
            ("a row", {"subject": self.m.Post.objects.first()},
             lambda ref: ref == Vela(1, self.m.Post.objects.first().pk)),
            ("rows", {"subject__in": [self.m.Post.objects.first(), self.m.Order.objects.first()]},
             lambda ref: ref in (Vela(1, self.m.Post.objects.first().pk), Vela(3, self.m.Order.objects.first().pk))),
        ]
        everything = list(self.m.Comment.objects.values_list("pk", "subject"))
        for what, condition, holds in cases:
            with self.subTest(what):
                got = sorted(self.m.Comment.objects.filter(**condition).values_list("pk", flat=True))
                self.assertTrue(got)
                self.assertEqual(got, sorted(pk for pk, ref in everything if ref is not None and holds(ref)))
        self.assertEqual(self.m.Comment.objects.filter(subject__isnull=True).count(),
                         sum(ref is None for _, ref in everything))
        self.assertIn('vela_obj_is("vela_django_app_comment"."subject", 2::bigint)',
                      str(self.m.Comment.objects.filter(subject__obj=2).query))
        with self.assertRaisesRegex(TypeError, "the obj lookup takes an int"):
            self.m.Comment.objects.filter(subject__obj="2")

    def test_prefetch_of_mixed_targets_is_one_query_for_each_table(self):
        with self.queries() as ran:
            comments = list(self.m.Comment.objects.exclude(body="more").order_by("pk")
                            .prefetch_related("content_object"))
            subjects = [comment.content_object for comment in comments]
        self.assertEqual(len(ran.captured_queries), 1 + len(self.kinds), ran.captured_queries)
        self.assertEqual({type(s) for s in subjects if s is not None}, {kind for kind, _ in self.kinds})
        self.assertEqual([c.subject for c in comments],
                         [None if s is None else self.m.targets.ref_of(s) for s in subjects])
        # contenttypes' two columns give the same targets for the same comments.
        setup = [(c.body, s) for c, s in zip(comments, subjects) if c.pk <= self.last_setup_comment()]
        two_columns = self.m.TwoColumnComment.objects.order_by("pk").prefetch_related("content_object")
        self.assertEqual([(c.body, c.content_object) for c in two_columns], setup)

    def test_comments_of_a_row_and_of_an_object_use_the_index(self):
        post = self.m.Post.objects.order_by("pk").first()
        cases = [
            ("the reverse accessor", post.comments.all()),
            ("a row", self.m.Comment.objects.filter(subject=post)),
            ("the obj lookup", self.m.Comment.objects.filter(subject__obj=2)),
        ]
        for what, queryset in cases:
            with self.subTest(what):
                self.assertRegex(queryset.explain(), r"Index.* on vela_django_app_comment|Bitmap Index Scan")
        two_columns = self.m.TwoColumnComment.objects.filter(
            content_type__model="post", object_id=str(post.pk)).order_by("pk").values_list("body", flat=True)
        self.assertEqual(list(post.comments.filter(pk__lte=self.last_setup_comment())
                              .order_by("pk").values_list("body", flat=True)), list(two_columns))

    def last_setup_comment(self):
        return self.m.Comment.objects.filter(body="about nothing").order_by("pk").first().pk

    def test_admin_form_and_display(self):
        from django.contrib.admin import AdminSite, ModelAdmin
        from django.contrib.admin.utils import display_for_field, lookup_field
        admin = ModelAdmin(self.m.Comment, AdminSite())
        form_class = admin.get_form(None)
        refused = form_class({"subject": "5/42", "body": "x"})
        self.assertFalse(refused.is_valid())
        self.assertEqual(refused.errors["subject"],
                         ["Enter a vela reference: a vela text is <obj>:<local id> or <obj>:<uuid>, such as '5:42'."])
        post = self.m.Post.objects.first()
        accepted = form_class({"subject": f" {Vela(1, post.pk)} ", "body": "from the admin"})
        self.assertTrue(accepted.is_valid(), accepted.errors)
        saved = accepted.save()
        self.assertEqual(saved.content_object, post)
        self.assertIn('value="1:', str(form_class(instance=saved)["subject"]))
        field = self.m.Comment._meta.get_field("subject")
        self.assertEqual(display_for_field(saved.subject, field, "-"), str(saved.subject))
        _, _, shown = lookup_field("content_object", saved, admin)
        self.assertEqual(str(shown), str(post))

    def test_registry_and_vela_targets_agree(self):
        from django.core import checks
        from django.core.management import call_command
        from django.core.management.base import SystemCheckError
        self.m.targets.check_database()
        self.assertEqual(self.m.targets.system_errors(["default"]), [])
        loaded = type(self.m.targets)()
        for kind, _ in self.kinds:
            loaded.add(kind)
        loaded.load_database()
        self.assertEqual(loaded.classes(), {1: self.m.Post, 2: self.m.Photo, 3: self.m.Order})
        wrong = type(self.m.targets)()
        wrong.add(self.m.Photo, 1)
        check = wrong.register_check()
        try:
            with self.assertRaisesRegex(SystemCheckError, re.escape(
                    "obj 1 is Photo (table vela_django_app_photo) here, but table vela_django_app_post")):
                call_command("check", databases=["default"])
        finally:
            checks.registry.registry.registered_checks.discard(check)


if __name__ == "__main__":
    main()
