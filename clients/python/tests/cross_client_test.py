"""Values written by one client and read by the other: Python (psycopg, binary) writes and Node
(node-postgres) reads, Node writes (text and binary parameters) and Python reads."""

import json
import os
import subprocess

from clienttest import HERE, Vela, VelaDatabase, edge_values, main
import vela.psycopg

NODE = os.environ.get("VELA_NODE", "node")


class CrossClient(VelaDatabase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        vela.psycopg.register(cls.conn)
        cls.conn.execute("CREATE TABLE python_wrote (n int, v vela); CREATE TABLE node_wrote (n int, v vela)")

    def node(self, command, stdin=""):
        done = subprocess.run([NODE, os.path.join(HERE, "cross_client.js"), command], input=stdin,
                              capture_output=True, text=True, timeout=120,
                              env={**os.environ, "PGDATABASE": self.database})
        self.assertEqual(done.returncode, 0, f"node {command} failed:\n{done.stderr}")
        return done.stdout

    def test_python_writes_node_reads(self):
        values = edge_values()
        with self.conn.cursor(binary=True) as cursor:
            cursor.executemany("INSERT INTO python_wrote VALUES (%s, %b)", list(enumerate(values)))
        self.assertEqual(json.loads(self.node("read")), [str(v) for v in values])

    def test_node_writes_python_reads(self):
        values = edge_values()
        self.node("write", json.dumps([str(v) for v in values]))
        for binary in [False, True]:
            got = self.conn.cursor(binary=binary).execute("SELECT v FROM node_wrote ORDER BY n").fetchall()
            self.assertEqual([row[0] for row in got], values)
            self.assertTrue(all(isinstance(row[0], Vela) for row in got))


if __name__ == "__main__":
    main()
