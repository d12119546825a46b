"""The ordered ids' generator against the table of cases every client and the server are held to
(clients/ordered_ids.json): the ids made from each clock reading and random bytes, the times read
back, the order; and against the server: its vela_id_time reads a client's ids, and ids made in
turn by the client and by vela_new_global, a few milliseconds apart, sort on the server in the
order they were made."""

import json
import os
import random
import time
import unittest
import uuid

from clienttest import HERE, Vela, VelaDatabase, main, velatest
from vela.ordered import OrderedIds, id_time_ms, new_global

with open(os.path.join(HERE, "..", "..", "ordered_ids.json"), encoding="utf-8") as _cases:
    ORDERED = json.load(_cases)


def generator_of(sequence):
    """A generator that starts as the sequence says and is handed its steps' clock readings and
    random bytes, and the steps."""
    steps = sequence["steps"]
    readings = iter(step["now_us"] for step in steps)
    draws = iter(bytes.fromhex(step["random"]) for step in steps)
    start = sequence["start"]
    return OrderedIds(clock=lambda: next(readings), random=lambda n: next(draws),
                      start=None if start is None else (start["unix_ms"], start["counter"]))


class TableOfCases(unittest.TestCase):
    def test_sequences(self):
        for sequence in ORDERED["sequences"]:
            with self.subTest(sequence["name"]):
                generator = generator_of(sequence)
                for step in sequence["steps"]:
                    made = generator.new_global(7)
                    self.assertEqual(str(made.id), step["id"], step)
                    self.assertEqual(made.id.version, 8)
                    self.assertEqual(made.id.variant, uuid.RFC_4122)
                    self.assertEqual(id_time_ms(made), step["unix_ms"])

    def test_times(self):
        for case in ORDERED["times"]:
            with self.subTest(case["vela"]):
                self.assertEqual(id_time_ms(Vela.parse(case["vela"])), case["unix_ms"])

    def test_order(self):
        values = [Vela.parse(text) for text in ORDERED["order"]]
        self.assertEqual(sorted(random.Random(3).sample(values, len(values))), values)

    def test_random_source_of_a_wrong_size(self):
        generator = OrderedIds(random=lambda n: bytes(n - 1))
        with self.assertRaises(ValueError):
            generator.new_global(1)


class WithTheServer(VelaDatabase):
    def test_server_reads_the_clients_times(self):
        made = [new_global(5) for _ in range(50)]
        found = velatest.rows(self.conn, "SELECT (extract(epoch FROM vela_id_time(v)) * 1000)::bigint FROM unnest(ARRAY["
                              + ", ".join(f"'{value}'::vela" for value in made) + "]) WITH ORDINALITY AS u(v, n) ORDER BY n")
        self.assertEqual([int(row[0]) for row in found], [id_time_ms(value) for value in made])
        self.assertEqual(made, sorted(made))

    def test_client_and_server_ids_made_in_turn_sort_in_order(self):
        made = []
        for turn in range(10):
            if turn % 2:
                made.append(velatest.value(self.conn, "SELECT vela_new_global(5)"))
            else:
                made.append(str(new_global(5)))
            time.sleep(0.003)
        found = velatest.rows(self.conn, "SELECT u.v::text AS t FROM unnest(ARRAY["
                              + ", ".join(f"'{text}'::vela" for text in made) + "]) AS u(v) ORDER BY u.v")
        self.assertEqual([row[0] for row in found], made)


if __name__ == "__main__":
    main()
