"""Loading the libraries in a real server when the load is cut short: a cancel that is pending
while vela's _PG_init runs (as a statement timeout makes it), an internal fault in the middle of
the test module's load. Either way the session goes on, and the next use of the library works."""

import time

import velatest
from velatest import DatabaseTestCase

INITIALIZED = "vela error context initialized"
VELA_CONTEXT = "vela Error Context for extension vela"
TESTMOD_CONTEXT = "vela Error Context for extension vela_testmod"


def contexts_named(conn, name):
    return int(velatest.value(conn, "SELECT count(*) FROM pg_backend_memory_contexts "
                                    f"WHERE name = {velatest.quote_literal(name)}"))


class LoadCutShort(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")

    def test_cancel_pending_during_the_load_is_handled_after_it(self):
        # LOAD 'vela' under SET statement_timeout = '1ms' hits this only when the timer fires
        # inside _PG_init; the test module makes the cancel pending before the load starts.
        with self.connect() as conn:
            self.assertEqual(velatest.value(conn, "SELECT testmod_value(1)"), "2")
            received = velatest.notices(conn)
            conn.execute("SET client_min_messages = debug5")
            error = velatest.error(conn, "SELECT testmod_load_with_cancel_pending('$libdir/vela')")
            self.assertEqual(error.sqlstate, "57014")
            self.assertEqual(error.message_primary, "canceling statement due to user request")
            # vela's _PG_init ran with the cancel pending, to its end.
            self.assertEqual([n.message_primary for n in received if n.message_primary == INITIALIZED],
                             [INITIALIZED])
            conn.execute("SET client_min_messages = notice")

            self.assertEqual(velatest.value(conn, "SELECT '1:2'::vela"), "1:2")
            self.assertEqual(contexts_named(conn, VELA_CONTEXT), 1)
            # The server counts it as loaded: a LOAD runs no _PG_init again.
            conn.execute("SET client_min_messages = debug5")
            del received[:]
            conn.execute("LOAD 'vela'")
            conn.execute("SET client_min_messages = notice")
            self.assertNotIn(INITIALIZED, [n.message_primary for n in received])
            # Interrupts are handled again.
            conn.execute("SET statement_timeout = '50ms'")
            started = time.monotonic()
            self.assertEqual(velatest.error(conn, "SELECT pg_sleep(30)").sqlstate, "57014")
            self.assertLess(time.monotonic() - started, 10)

    def test_fault_during_the_load_is_an_error_and_the_next_use_loads_again(self):
        with self.connect() as conn:
            pid = conn.info.backend_pid
            conn.execute("SET testmod_load.fault = on")
            error = velatest.error(conn, "SELECT testmod_value(41)")
            self.assertEqual(error.sqlstate, "38000")
            self.assertEqual(error.message_primary, "panic: testmod: a fault during the load, as asked")
            self.assertEqual(error.message_hint, "find out what vela code caused the panic")
            self.assertEqual(error.message_detail, "some vela code caused a panic")

            # The second run finds its setting defined and its error context in place.
            self.assertEqual(velatest.value(conn, "SELECT testmod_value(41)"), "42")
            self.assertEqual(int(velatest.value(conn, "SELECT pg_backend_pid()")), pid)
            self.assertEqual(contexts_named(conn, TESTMOD_CONTEXT), 1)
            self.assertEqual(velatest.value(conn, "SHOW vela_testmod.enable_backtrace"), "off")
            conn.execute("SET vela_testmod.enable_backtrace = on")
            self.assertEqual(velatest.value(conn, "SHOW vela_testmod.enable_backtrace"), "on")

    def test_value_set_before_the_load_is_taken_over_by_the_definition(self):
        with self.connect() as conn:
            # A superuser's value for a setting the server does not know yet: a placeholder.
            conn.execute("SET vela.enable_backtrace = on")
            self.assertEqual(velatest.value(conn, "SELECT '1:2'::vela"), "1:2")
            self.assertEqual(velatest.value(conn, "SHOW vela.enable_backtrace"), "on")
            error = velatest.error(conn, "SET vela.enable_backtrace = 'sometimes'")
            self.assertIn("requires a Boolean value", error.message_primary)
            conn.execute("RESET vela.enable_backtrace")
            self.assertEqual(velatest.value(conn, "SHOW vela.enable_backtrace"), "off")


if __name__ == "__main__":
    velatest.main()
