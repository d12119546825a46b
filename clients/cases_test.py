"""The table of cases that every client library is held to (cases.json), checked against the
server itself: each value's text, parts and bytes are what vela_out, the accessors and vela_send
give; the values are listed in the server's ORDER BY; the accepted texts read as the values they
name; the refused texts are refused by the strict reading; the refused byte strings are refused
by vela_recv."""

import json
import os
import random
import sys

SOURCE_DIR = os.environ.get("VELA_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "sql"))

from psycopg import pq  # noqa: E402

import velatest  # noqa: E402

CASES_PATH = os.path.join(SOURCE_DIR, "clients", "cases.json")
OBJ_MIN, OBJ_MAX = -(1 << 63), (1 << 63) - 1
LOCAL_MAX = (1 << 64) - 1
ALL_BITS = "ffffffff-ffff-ffff-ffff-ffffffffffff"

# What the table must hold whatever else it lists: obj at both ends, 0 and -1; the local ids 0,
# 1, 2^63 and 2^64 - 1; the value of the nil UUID and of a UUID whose last eight bytes are zero
# (both local ids); all bits set.
REQUIRED_VALUES = [
    f"{OBJ_MIN}:0", f"{OBJ_MAX}:0", "0:0", "-1:0", "0:1", f"0:{1 << 63}", f"0:{LOCAL_MAX}",
    f"{OBJ_MAX}:{ALL_BITS}",
]
REQUIRED_ACCEPTED = {
    "0:00000000-0000-0000-0000-000000000000": "0:0",
    "2:01020304-0506-0708-0000-000000000000": "2:578437695752307201",
}


class RefusedBytes(str):
    """The server's error message for bytes that vela_recv refused."""


def load_cases():
    with open(CASES_PATH, encoding="utf-8") as cases:
        return json.load(cases)


class Cases(velatest.DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        cls.cases = load_cases()
        cls.oid = int(velatest.value(cls.conn, "SELECT 'vela'::regtype::oid"))

    def server_rows(self, sql, texts):
        """The rows of sql, which reads the texts as t in a subquery x, in the order of texts."""
        return velatest.rows(self.conn, f"SELECT {sql} FROM unnest(ARRAY[{self.literals(texts)}]::text[]) "
                                        "WITH ORDINALITY x(t, n) ORDER BY n")

    @staticmethod
    def literals(texts):
        return ", ".join(velatest.quote_literal(text) for text in texts) or "NULL"

    def test_values_are_the_servers(self):
        values = self.cases["values"]
        got = self.server_rows(
            "t::vela::text, vela_obj(t::vela)::text, "
            "CASE WHEN vela_is_id_local(t::vela) THEN "
            "((vela_id_local(t::vela)::numeric + 18446744073709551616) % 18446744073709551616)::text END, "
            "CASE WHEN vela_is_id_global(t::vela) THEN vela_id_global(t::vela)::text END, "
            "encode(vela_send(t::vela), 'hex')", [v["text"] for v in values])
        self.assertEqual(got, [[v["text"], v["obj"], v["local"], v["uuid"], v["binary"]] for v in values])
        # The bytes read back through vela_recv, and the constructors make the same values.
        for v in values:
            with self.subTest(v["text"]):
                self.assertEqual(self.receive(bytes.fromhex(v["binary"])), v["text"])
                made = (f"vela_global('{v['obj']}'::bigint, '{v['uuid']}'::uuid)" if v["uuid"] else
                        f"vela_local('{v['obj']}'::bigint, ({v['local']}::numeric - "
                        f"CASE WHEN {v['local']}::numeric > {OBJ_MAX} THEN 18446744073709551616 ELSE 0 END)::bigint)")
                self.assertEqual(velatest.value(self.conn, f"SELECT {made}::text"), v["text"])

    def test_the_table_holds_the_edge_values(self):
        texts = [v["text"] for v in self.cases["values"]]
        self.assertEqual(len(set(texts)), len(texts), "a value is listed twice")
        for text in REQUIRED_VALUES:
            self.assertIn(text, texts)
        self.assertGreaterEqual(sum(1 for v in self.cases["values"] if v["uuid"]), 5)
        accepted = {case["text"]: case["value"] for case in self.cases["accepted"]}
        for text, value in REQUIRED_ACCEPTED.items():
            self.assertEqual(accepted.get(text), value, text)

    def test_values_are_in_the_servers_order(self):
        texts = [v["text"] for v in self.cases["values"]]
        shuffled = list(texts)
        random.Random(7).shuffle(shuffled)
        got = velatest.rows(self.conn, f"SELECT t FROM unnest(ARRAY[{self.literals(shuffled)}]::text[]) t "
                                       "ORDER BY t::vela")
        self.assertEqual([row[0] for row in got], texts)
        # Strictly ascending: no two listed values are equal.
        pairs = velatest.rows(self.conn, f"SELECT a < b FROM (SELECT t::vela AS a, lead(t::vela) OVER (ORDER BY n) AS b "
                                         f"FROM unnest(ARRAY[{self.literals(texts)}]::text[]) WITH ORDINALITY x(t, n)) p "
                                         "WHERE b IS NOT NULL")
        self.assertTrue(all(row[0] == "t" for row in pairs))

    def test_accepted_texts_read_as_their_values(self):
        accepted = self.cases["accepted"]
        listed = {v["text"] for v in self.cases["values"]}
        for case in accepted:
            self.assertIn(case["value"], listed, f"{case['text']!r} names a value the table does not list")
        texts = {case["text"] for case in accepted}
        self.assertEqual(len(texts), len(accepted), "a text is accepted twice")
        self.assertLessEqual(listed, texts, "every canonical text is accepted")
        expected = [[case["value"]] for case in accepted]
        self.assertEqual(self.server_rows("t::vela::text", [case["text"] for case in accepted]), expected)
        # The strict reading reads texts that come in, such as literals, never a cast of a text.
        literals = self.literals([case["text"] for case in accepted])
        with self.strict():
            self.assertEqual(velatest.rows(self.conn, f"SELECT v::text FROM unnest(ARRAY[{literals}]::vela[]) "
                                                      "WITH ORDINALITY x(v, n) ORDER BY n"), expected)

    def test_refused_texts_are_refused_by_the_strict_reading(self):
        refused = self.cases["refused"]
        self.assertEqual(len(set(refused)), len(refused), "a text is refused twice")
        accepted = {case["text"] for case in self.cases["accepted"]}
        self.assertFalse(accepted & set(refused), "a text is both accepted and refused")
        with self.strict():
            for text in refused:
                with self.subTest(text=text):
                    diag = velatest.error(self.conn, f"SELECT {velatest.quote_literal(text)}::vela")
                    self.assertIn(diag.sqlstate, {"22P02", "22003"}, diag.message_primary)
                    self.assertIn("vela", diag.message_primary)

    def strict(self):
        test = self

        class Strict:
            def __enter__(self):
                test.conn.execute("SET vela.strict_input = on")

            def __exit__(self, *exc):
                test.conn.execute("RESET vela.strict_input")

        return Strict()

    def receive(self, data):
        """The server's text of data sent as a binary vela parameter (read by vela_recv), or its
        error message."""
        result = self.conn.pgconn.exec_params(b"SELECT $1::text", [data], [self.oid], [1])
        if result.status != pq.ExecStatus.TUPLES_OK:
            return RefusedBytes(result.error_message.decode(errors="replace"))
        return result.get_value(0, 0).decode()

    def test_refused_byte_strings_are_refused_by_the_server(self):
        refused = self.cases["refused_binary"]
        for hex_text in refused:
            with self.subTest(hex_text=hex_text):
                data = bytes.fromhex(hex_text)
                self.assertEqual(data.hex(), hex_text, "lower-case hex digits")
                self.assertNotEqual(len(data), 24)
                self.assertIsInstance(self.receive(data), RefusedBytes)


if __name__ == "__main__":
    velatest.main()
