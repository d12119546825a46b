"""The SQLAlchemy 1.4 type on psycopg2 against a real server: Vela and ARRAY(VelaType) columns
written and read back, obj_is through the b-tree index, ORDER BY, and the text of connections
that were not registered."""

from sqlalchemy import ARRAY, Column, Integer, MetaData, Table, create_engine, select, text
from sqlalchemy.dialects import postgresql

from clienttest import Vela, VelaDatabase, edge_values, main, velatest
from vela.sqlalchemy import VelaType, register

class SqlAlchemyType(VelaDatabase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        url = (f"postgresql+psycopg2://{velatest.PGUSER}@/{cls.database}"
               f"?host={velatest.PGHOST}&port={velatest.PGPORT}")
        cls.plain_engine = create_engine(url)
        cls.engine = create_engine(url)
        register(cls.engine)
        cls.metadata = MetaData()
        cls.refs = Table("refs", cls.metadata, Column("n", Integer, primary_key=True),
                         Column("ref", VelaType, index=True), Column("many", ARRAY(VelaType)))
        cls.metadata.create_all(cls.engine)
        cls.values = edge_values()
        with cls.engine.begin() as conn:
            conn.execute(cls.refs.insert(), [{"n": n, "ref": value, "many": [value, None]}
                                             for n, value in enumerate(cls.values)])
            conn.execute(cls.refs.insert(), {"n": len(cls.values), "ref": None, "many": None})

    @classmethod
    def tearDownClass(cls):
        cls.engine.dispose()
        cls.plain_engine.dispose()
        super().tearDownClass()

    def test_values_and_arrays_come_back(self):
        with self.engine.connect() as conn:
            rows = conn.execute(select(self.refs.c.ref, self.refs.c.many).order_by(self.refs.c.n)).all()
        self.assertEqual([tuple(row) for row in rows],
                         [(value, [value, None]) for value in self.values] + [(None, None)])
        self.assertTrue(all(isinstance(row[0], Vela) for row in rows[:-1]))

    def test_order_by_and_comparison_are_the_servers(self):
        with self.engine.connect() as conn:
            ordered = conn.execute(select(self.refs.c.ref).where(self.refs.c.ref.isnot(None))
                                   .order_by(self.refs.c.ref)).scalars().all()
            self.assertEqual(ordered, sorted(self.values))
            middle = sorted(self.values)[len(self.values) // 2]
            above = conn.execute(select(self.refs.c.ref).where(self.refs.c.ref > middle)).scalars().all()
            self.assertEqual(sorted(above), [v for v in sorted(self.values) if v > middle])

    def test_obj_is_selects_one_object_through_the_index(self):
        query = select(self.refs.c.ref).where(self.refs.c.ref.obj_is(0)).order_by(self.refs.c.ref)
        self.assertIn("vela_obj_is(refs.ref,", str(query.compile(dialect=postgresql.dialect())))
        with self.engine.connect() as conn:
            self.assertEqual(conn.execute(query).scalars().all(),
                             sorted(v for v in self.values if v.obj == 0))
            conn.execute(text("SET enable_seqscan = off"))
            compiled = query.compile(dialect=conn.dialect, compile_kwargs={"literal_binds": True})
            plan = "\n".join(conn.execute(text(f"EXPLAIN {compiled}")).scalars())
            self.assertIn("Index", plan)
            self.assertIn("Index Cond", plan)

    def test_unregistered_engine_still_reads_values(self):
        with self.plain_engine.connect() as conn:
            got = conn.execute(select(self.refs.c.ref).where(self.refs.c.n == 0)).scalar_one()
            self.assertEqual(got, self.values[0])

    def test_parameters_take_vela_only(self):
        with self.engine.connect() as conn:
            with self.assertRaisesRegex(Exception, "takes a Vela"):
                conn.execute(select(self.refs.c.n).where(self.refs.c.ref == "1:2")).all()

if __name__ == "__main__":
    main()
