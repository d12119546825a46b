"""Global ids that keep their order, made in the client before the insert: the same ids as the
server's vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).

A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a 26-bit
counter around the version and variant bits in bytes 9-6, random bytes 5-0. The counter starts
each id from the clock, read in microseconds: its top 12 bits are the microsecond within the
millisecond (in steps of 2^-12 ms), the bit below them is clear, its low 13 bits are random (the
low 13 bits of a little-endian 32-bit number of random bytes 6-9; each id takes ten random bytes,
bytes 0-5 of the id and those four). An id whose time and counter would not exceed the last one's
(the same step, or a clock that reads earlier) takes the last counter plus one; past its last
value the id takes the next millisecond, at its first step. The ids of one generator always
increase, and those of generators in different processes interleave by the microsecond."""

import os
import threading
import time
import uuid

from .value import Vela

__all__ = ["OrderedIds", "new_global", "id_time_ms"]

_TIME_MAX = (1 << 48) - 1
_COUNTER_MAX = (1 << 26) - 1
_FRACTION_BITS = 12
_RANDOM_BITS = 13
_FRACTION_SHIFT = 26 - _FRACTION_BITS
_RANDOM_MASK = (1 << _RANDOM_BITS) - 1
RANDOM_SIZE = 10


def _layout(unix_ms, counter, random6):
    time_bytes = unix_ms.to_bytes(6, "little")
    return uuid.UUID(bytes=bytes(random6) + bytes([
        0x80 | (counter & 0x0F), (counter >> 4) & 0xFF,
        0x80 | ((counter >> 12) & 0x3F), counter >> 18]) + time_bytes)


def _counter_of(us_in_ms, word):
    """The counter of the microsecond us_in_ms of a millisecond: its step, then the random bits."""
    return (us_in_ms << _FRACTION_BITS) // 1000 << _FRACTION_SHIFT | (word & _RANDOM_MASK)


def _wall_clock_us():
    return time.time_ns() // 1000


class OrderedIds:
    """A generator of ordered ids. clock() gives the Unix time in microseconds (the wall clock by
    default), random(n) n random bytes (os.urandom by default); start=(unix_ms, counter) goes on
    from an id of that time and counter. It is safe to share between threads."""

    def __init__(self, clock=_wall_clock_us, random=os.urandom, start=None):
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
        word = int.from_bytes(random[6:10], "little")
        with self._lock:
            now, us_in_ms = divmod(max(int(self._clock()), 0), 1000)
            counter = _counter_of(us_in_ms, word)
            if now > _TIME_MAX:
                now, counter = _TIME_MAX, _counter_of(999, word)
            if (self._last_ms is None or now > self._last_ms
                    or (now == self._last_ms and counter > self._counter)):
                self._last_ms, self._counter = now, counter
            elif self._counter < _COUNTER_MAX:
                self._counter += 1
            else:
                # The counter ran over: the next millisecond at its first step (at the last time,
                # order is lost).
                self._last_ms = min(self._last_ms + 1, _TIME_MAX)
                self._counter = _counter_of(0, word)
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
