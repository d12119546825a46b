"""The SQLAlchemy 1.4 association over one vela column (vela.sqlalchemy_orm) against a real
server: each kind of target written and read back, local and UUID keys, NULL, a reference to
nothing refused by the foreign key, the targets of a mixed list loaded with one query for each
table, the reverse relationship answered by the column's index, the same rows as the two
columns' association, and the registry compared with the database's vela_targets."""

import re
import uuid

from sqlalchemy import Column, Integer, Text, create_engine, event, select, text
from sqlalchemy.dialects.postgresql import UUID
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session, declarative_base, selectinload

from clienttest import Vela, main
from ormtest import DANGLING_REFERENCES, VelaKeysDatabase
from vela.sqlalchemy import VelaType, register
from vela.sqlalchemy_orm import RegistryMismatch, Targets, preload

Base = declarative_base()
targets = Targets()


@targets.target(1)
class Post(Base):
    __tablename__ = "posts"
    id = Column(Integer, primary_key=True)
    title = Column(Text)
    comments = targets.referenced_by("Comment", "subject", order_by="Comment.id")


@targets.target(2)
class Photo(Base):
    __tablename__ = "photos"
    id = Column(Integer, primary_key=True)
    title = Column(Text)
    comments = targets.referenced_by("Comment", "subject", order_by="Comment.id")


@targets.target(3)
class Order(Base):
    __tablename__ = "orders"
    id = Column(UUID(as_uuid=True), primary_key=True, default=uuid.uuid4)
    title = Column(Text)
    comments = targets.referenced_by("Comment", "subject", order_by="Comment.id")


class Comment(Base):
    __tablename__ = "comments"
    id = Column(Integer, primary_key=True)
    subject_ref = Column("subject", VelaType, index=True)
    subject = targets.association("subject_ref")
    body = Column(Text)


# The same comments on the two columns of the usual generic association.
class TwoColumnComment(Base):
    __tablename__ = "two_column_comments"
    id = Column(Integer, primary_key=True)
    subject_type = Column(Text, index=True)
    subject_id = Column(Text, index=True)
    body = Column(Text)


KINDS = [(Post, "a post"), (Photo, "a photo"), (Order, "an order")]


class SqlAlchemyAssociation(VelaKeysDatabase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.engine = create_engine(cls.sqlalchemy_url())
        register(cls.engine)
        Base.metadata.create_all(cls.engine)
        with cls.engine.begin() as conn:
            for statement in targets.add_target_statements():
                conn.execute(text(statement))
            conn.execute(text("SELECT vela_add_foreign_key('comments', 'subject')"))
        # A mixed list: 3 rows of each class, 30 comments spread over them, 2 without a subject.
        with Session(cls.engine) as session:
            rows = [cls_(title=f"{what} {n}") for cls_, what in KINDS for n in range(3)]
            session.add_all(rows)
            session.flush()
            for n in range(30):
                row = rows[n * 7 % len(rows)]
                session.add(Comment(subject=row, body=f"comment {n}"))
                session.add(TwoColumnComment(subject_type=type(row).__name__, subject_id=str(row.id),
                                             body=f"comment {n}"))
            session.add_all([Comment(body="about nothing"), Comment(body="about nothing either")])
            session.add_all([TwoColumnComment(body="about nothing"), TwoColumnComment(body="about nothing either")])
            session.commit()
        # Many more about the orders, so that a look-up of one post's or photo's is selective.
        with cls.engine.begin() as conn:
            conn.execute(text("INSERT INTO comments (subject, body) SELECT vela_global(3, o.id), 'more' "
                              "FROM orders o, generate_series(1, 700)"))
            conn.execute(text("INSERT INTO two_column_comments (subject_type, subject_id, body) "
                              "SELECT 'Order', o.id::text, 'more' FROM orders o, generate_series(1, 700)"))
            conn.execute(text("ANALYZE"))

    @classmethod
    def tearDownClass(cls):
        cls.engine.dispose()
        super().tearDownClass()

    def statements(self):
        """The statements the engine runs from now on, as a list that grows."""
        ran = []

        def count(conn, cursor, statement, parameters, context, executemany):
            ran.append(statement)
        event.listen(self.engine, "before_cursor_execute", count)
        self.addCleanup(event.remove, self.engine, "before_cursor_execute", count)
        return ran

    def test_each_kind_of_target_and_null_written_and_read_back(self):
        for cls, what in KINDS + [(None, None)]:
            with self.subTest(target=cls and cls.__name__):
                with Session(self.engine) as session:
                    target = None
                    if cls is not None:
                        target = cls(title=f"{what} written")
                        session.add(target)
                    comment = Comment(subject=target, body="written")
                    session.add(comment)
                    session.commit()
                    expected = None if cls is None else Vela(targets.obj_of(cls), target.id)
                    comment_id = comment.id
                with Session(self.engine) as session:
                    comment = session.get(Comment, comment_id)
                    self.assertEqual(comment.subject_ref, expected)
                    if cls is None:
                        self.assertIsNone(comment.subject)
                        continue
                    self.assertIsInstance(comment.subject, cls)
                    self.assertEqual(comment.subject.title, f"{what} written")
                    self.assertEqual(comment.subject_ref.is_global, cls is Order)
                    stored = session.execute(text("SELECT subject::text FROM comments WHERE id = :id"),
                                             {"id": comment_id}).scalar_one()
                    self.assertEqual(stored, str(expected))

    def test_a_target_saved_with_the_reference_gets_its_key_first(self):
        with Session(self.engine) as session:
            post = Post(title="saved with its comment")
            session.add(post)
            comment = Comment(subject=post, body="first")  # the post is flushed for its key
            session.add(comment)
            session.commit()
            self.assertEqual(comment.subject_ref, Vela(1, post.id))
        with Session(self.engine) as session:
            photo = Photo(title="outside any session")
            comment = Comment(subject=photo, body="first")
            session.add(comment)
            with self.assertRaisesRegex(ValueError, "Photo that has no primary key yet"):
                session.flush()

    def test_a_reference_to_nothing_is_refused(self):
        for what, ref in DANGLING_REFERENCES:
            with self.subTest(what), Session(self.engine) as session:
                session.add(Comment(subject_ref=ref, body=what))
                with self.assertRaises(IntegrityError) as raised:
                    session.commit()
                self.assertEqual(raised.exception.orig.pgcode, "23503")

    def test_targets_of_a_mixed_list_load_with_one_query_for_each_table(self):
        with Session(self.engine) as session:
            ran = self.statements()
            comments = session.execute(select(Comment).order_by(Comment.id)
                                       .execution_options(vela_preload=[Comment.subject])).scalars().all()
            self.assertEqual(len(ran), 1 + len(KINDS), ran)
            subjects = [comment.subject for comment in comments]
            self.assertEqual(len(ran), 1 + len(KINDS), "reading the loaded targets ran queries")
            self.assertEqual({type(s) for s in subjects if s is not None}, {Post, Photo, Order})
            self.assertEqual([c.subject_ref for c in comments],
                             [None if s is None else targets.ref_of(s) for s in subjects])
        with Session(self.engine) as session:
            comments = session.execute(select(Comment)).scalars().all()
            ran = self.statements()
            preload(session, comments, Comment.subject)
            self.assertEqual(len(ran), len(KINDS))

    def test_reverse_relationship_loads_eagerly_and_lazily(self):
        with Session(self.engine) as session:
            ran = self.statements()
            posts = session.execute(select(Post).options(selectinload(Post.comments))).scalars().all()
            self.assertEqual(len(ran), 2)
            by_post = {post.id: [c.body for c in post.comments] for post in posts}
            self.assertEqual(len(ran), 2)
        with Session(self.engine) as session:
            for post in session.execute(select(Post)).scalars():
                self.assertEqual([c.body for c in post.comments], by_post[post.id])
                self.assertTrue(all(c.subject is post for c in post.comments))

    def test_comments_of_a_row_are_found_by_the_index(self):
        with Session(self.engine) as session:
            post = session.execute(select(Post).order_by(Post.id)).scalars().first()
            ran = []

            def keep(conn, cursor, statement, parameters, context, executemany):
                ran.append(cursor.mogrify(statement, parameters).decode())
            event.listen(self.engine, "before_cursor_execute", keep)
            try:
                list(post.comments)
            finally:
                event.remove(self.engine, "before_cursor_execute", keep)
            self.assertEqual(len(ran), 1)
            self.assertIn("comments.subject = vela_local(1, ", ran[0])
            for query in [ran[0], str(select(Comment).where(Comment.subject.of_class(Photo))
                                      .compile(self.engine, compile_kwargs={"literal_binds": True}))]:
                plan = "\n".join(session.execute(text("EXPLAIN " + query)).scalars())
                self.assertIn("ix_comments_subject", plan)

    def test_conditions_give_the_rows_of_the_two_columns(self):
        with Session(self.engine) as session:
            rows = session.execute(select(Post).order_by(Post.id)).scalars().all()
            photo = session.execute(select(Photo)).scalars().first()
            order = session.execute(select(Order)).scalars().first()
            legacy = TwoColumnComment

            def bodies(condition, model=Comment):
                return session.execute(select(model.body).where(condition).order_by(model.id)).scalars().all()

            def legacy_is(row):
                return (legacy.subject_type == type(row).__name__) & (legacy.subject_id == str(row.id))
            cases = [
                ("one post", Comment.subject == rows[0], legacy_is(rows[0])),
                ("a uuid key", Comment.subject == order, legacy_is(order)),
                ("several", Comment.subject.in_([rows[1], photo, order]),
                 legacy_is(rows[1]) | legacy_is(photo) | legacy_is(order)),
                ("every photo", Comment.subject.of_class(Photo), legacy.subject_type == "Photo"),
                ("no subject", Comment.subject == None, legacy.subject_type == None),  # noqa: E711
            ]
            for what, condition, two_columns in cases:
                with self.subTest(what):
                    got = bodies(condition)
                    self.assertTrue(got)
                    self.assertEqual(got, bodies(two_columns, legacy))

    def test_registry_and_vela_targets_agree(self):
        with self.engine.connect() as conn:
            rows = targets.read(conn)
            self.assertEqual([(obj, name) for obj, _, name in rows], [(1, "posts"), (2, "photos"), (3, "orders")])
            targets.check_database(conn)
            loaded = Targets()
            for cls in (Post, Photo, Order):
                loaded.add(cls)  # numbers from the database
            loaded.load_database(conn)
            self.assertEqual(loaded.classes(), {1: Post, 2: Photo, 3: Order})
        cases = [
            ("another table under the obj", {1: Photo}, "obj 1 is Photo (table photos) here, but table posts"),
            ("the table under another obj", {7: Post}, "Post is obj 7 here, but its table posts is obj 1"),
            ("not registered", {8: Comment}, "Comment (obj 8, table comments) is not in vela_targets"),
        ]
        for what, declared, message in cases:
            with self.subTest(what):
                wrong = Targets()
                for obj, cls in declared.items():
                    wrong.add(cls, obj)
                with self.assertRaisesRegex(RegistryMismatch, re.escape(message)):
                    wrong.check(rows)
        unnumbered = Targets()
        unnumbered.add(Comment)
        with self.assertRaisesRegex(RegistryMismatch, "Comment .table comments. is not in vela_targets"):
            unnumbered.load(rows)


if __name__ == "__main__":
    main()
