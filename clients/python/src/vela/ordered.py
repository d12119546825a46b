"""Global ids that keep their order, made in the client before the insert: the same ids as the
server's vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).

A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a 26-bit
counter around the version and variant bits in bytes 9-6, random bytes 5-0. Each id takes ten
random bytes: bytes 0-5 of the id and a little-endian 32-bit number whose low 25 bits start the
counter when the id starts a millisecond. In the same millisecond as the id before (or while the
clock reads earlier) the counter counts up; past its last value the id takes the next
millisecond. The ids of one generator always increase."""

import os
import threading
import time
import uuid

from .value import Vela

__all__ = ["OrderedIds", "new_global", "id_time_ms"]

_TIME_MAX = (1 << 48) - 1
_COUNTER_MAX = (1 << 26) - 1
_SEED_MASK = _COUNTER_MAX >> 1
RANDOM_SIZE = 10


def _layout(unix_ms, counter, random6):
    time_bytes = unix_ms.to_bytes(6, "little")
    return uuid.UUID(bytes=bytes(random6) + bytes([
        0x80 | (counter & 0x0F), (counter >> 4) & 0xFF,
        0x80 | ((counter >> 12) & 0x3F), counter >> 18]) + time_bytes)


def _wall_clock_ms():
    return time.time_ns() // 1_000_000


class OrderedIds:
    """A generator of ordered ids. clock() gives the Unix time in milliseconds (the wall clock by
    default), random(n) n random bytes (os.urandom by default); start=(unix_ms, counter) goes on
    from an id of that time and counter. It is safe to share between threads."""

    def __init__(self, clock=_wall_clock_ms, random=os.urandom, start=None):
        self._clock = clock
        self._random = random
        self._lock = threading.Lock()
        if start is None:
            self._last_ms, self._counter = None, 0
        else:
            self._last_ms, self._counter = start[0], start[1] & _COUNTER_MAX

    def next_uuid(self):
        """The next id as a uuid.UUID."""
        random = bytes(self._random(RANDOM_SIZE))
        if len(random) != RANDOM_SIZE:
            raise ValueError(f"the random source gave {len(random)} bytes, not {RANDOM_SIZE}")
        seed = int.from_bytes(random[6:10], "little") & _SEED_MASK
        with self._lock:
            now = min(max(int(self._clock()), 0), _TIME_MAX)
            if self._last_ms is None or now > self._last_ms:
                self._last_ms, self._counter = now, seed
            elif self._counter < _COUNTER_MAX:
                self._counter += 1
            else:
                # The counter ran over: the next millisecond (at the last time, order is lost).
                self._last_ms = min(self._last_ms + 1, _TIME_MAX)
                self._counter = seed
            return _layout(self._last_ms, self._counter, random[:6])

    def new_global(self, obj):
        """A new global id for obj, as a Vela."""
        return Vela(obj, self.next_uuid())


_default = OrderedIds()


def new_global(obj):
    """A new global id for obj that sorts after those this process made before, as a Vela; the
    same kind of id as the server's vela_new_global(obj)."""
    return _default.new_global(obj)


def id_time_ms(value):
    """The Unix time in milliseconds in an ordered id, as vela_id_time reads it; None for a local
    id and for a UUID that is not of version 8 with the variant 10."""
    if value.is_local:
        return None
    data = value.id.bytes
    if data[6] & 0xF0 != 0x80 or data[8] & 0xC0 != 0x80:
        return None
    return int.from_bytes(data[10:16], "little")
