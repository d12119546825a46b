"""Failures caught by the thousands on one connection leave the backend's memory flat: neither
the C heap (the bytes its allocator has handed out, and the process's resident set) nor the
server's memory contexts grow with them. Under AddressSanitizer the resident set is not
compared: the sanitizer holds freed blocks back and keeps shadow memory of its own."""

import velatest
from velatest import DatabaseTestCase

CALLS = 10_000
WARM_UP = 2_000
# A leak of 100 bytes a call would grow memory by 1,000,000 bytes over the loop.
RSS_TOLERANCE = 400 * 1024
HEAP_TOLERANCE = 400 * 1024
CONTEXT_TOLERANCE = 64 * 1024

FAILURES = {
    "fault": "testmod_fault('leak check: a fault with a text of some length')",
    "server error": "testmod_deep_error(8)",
    "host error": "testmod_host_error(2000000000)",
    "foreign exception": "testmod_bad_alloc()",
}

CATCH_LOOP = """
CREATE FUNCTION catch_failures(n int, call text) RETURNS int LANGUAGE plpgsql AS $$
DECLARE
    caught int := 0;
BEGIN
    FOR i IN 1..n LOOP
        BEGIN
            EXECUTE 'SELECT ' || call;
        EXCEPTION WHEN OTHERS THEN
            caught := caught + 1;
        END;
    END LOOP;
    RETURN caught;
END
$$"""


class CaughtFailuresLeaveMemoryFlat(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute(CATCH_LOOP)

    def context_bytes(self):
        return int(velatest.value(self.conn,
                                  "SELECT sum(total_bytes) FROM pg_backend_memory_contexts"))

    def heap_bytes(self):
        return int(velatest.value(self.conn, "SELECT testmod_heap_bytes()"))

    def catch(self, call, n):
        self.assertEqual(velatest.value(
            self.conn, f"SELECT catch_failures({n}, {velatest.quote_literal(call)})"), str(n))

    def test_memory_stays_flat(self):
        pid = self.conn.info.backend_pid
        for kind, call in FAILURES.items():
            with self.subTest(kind=kind):
                self.catch(call, WARM_UP)
                # Twice, so that the measuring query's own memory is in both figures.
                self.context_bytes()
                self.heap_bytes()
                rss_before, heap_before = velatest.process_memory_bytes(pid, "VmRSS"), self.heap_bytes()
                context_before = self.context_bytes()
                self.catch(call, CALLS)
                self.context_bytes()
                self.heap_bytes()
                rss_after, heap_after = velatest.process_memory_bytes(pid, "VmRSS"), self.heap_bytes()
                context_after = self.context_bytes()
                print(f"{kind}: resident {rss_before} -> {rss_after} bytes, "
                      f"heap {heap_before} -> {heap_after} bytes, "
                      f"memory contexts {context_before} -> {context_after} bytes")
                self.assertLess(heap_after - heap_before, HEAP_TOLERANCE)
                if not velatest.SANITIZED:
                    self.assertLess(rss_after - rss_before, RSS_TOLERANCE)
                self.assertLess(context_after - context_before, CONTEXT_TOLERANCE)
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_live_objects()"), "0")


if __name__ == "__main__":
    velatest.main()
