'use strict';
// Global ids that keep their order, made before the insert: the same ids as the server's
// vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).
//
// A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
// down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
// 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. The counter
// starts each id from the clock, read in microseconds: its top 12 bits are the microsecond within
// the millisecond (in steps of 2^-12 ms), the bit below them is clear, its low 13 bits are random
// (the low 13 bits of a little-endian 32-bit number of random bytes 6-9; each id takes ten random
// bytes, bytes 0-5 of the id and those four). An id whose time and counter would not exceed the
// last one's (the same step, or a clock that reads earlier) takes the last counter plus one; past
// its last value the id takes the next millisecond, at its first step. The ids of one generator
// always increase, and those of generators in different processes interleave by the microsecond.

const crypto = require('node:crypto');
const { Vela } = require('./value');

const TIME_MAX = 2 ** 48 - 1;
const COUNTER_MAX = 2 ** 26 - 1;
const FRACTION_BITS = 12;
const FRACTION_SHIFT = 26 - FRACTION_BITS;
const RANDOM_MASK = 2 ** 13 - 1;
const RANDOM_SIZE = 10;

// The counter of the microsecond usInMs of a millisecond: its step, then the random bits.
function counterOf(usInMs, word) {
  return (Math.floor((usInMs * 2 ** FRACTION_BITS) / 1000) << FRACTION_SHIFT) | (word & RANDOM_MASK);
}

// The wall clock in microseconds: the process's high-resolution clock, set against Date.now()
// again whenever the two part by a millisecond or more (as when the system's time is set), so
// that its millisecond is always Date.now()'s.
let hrOffsetUs = null;
function wallClockUs() {
  const wallUs = BigInt(Date.now()) * 1000n;
  const hrUs = process.hrtime.bigint() / 1000n;
  if (hrOffsetUs === null || hrUs + hrOffsetUs < wallUs || hrUs + hrOffsetUs >= wallUs + 1000n) hrOffsetUs = wallUs - hrUs;
  return hrUs + hrOffsetUs;
}

// A clock reading as a BigInt of microseconds: a BigInt as it is, a number to the microsecond
// below it (a number above 2 ** 53 is not exact: give those as BigInt).
function microseconds(reading) {
  return typeof reading === 'bigint' ? reading : BigInt(Math.floor(Number(reading)));
}

function layout(unixMs, counter, random) {
  const bytes = Buffer.alloc(16);
  random.copy(bytes, 0, 0, 6);
  bytes[6] = 0x80 | (counter & 0x0f);
  bytes[7] = (counter >>> 4) & 0xff;
  bytes[8] = 0x80 | ((counter >>> 12) & 0x3f);
  bytes[9] = counter >>> 18;
  bytes.writeUIntLE(unixMs, 10, 6);
  const hex = bytes.toString('hex');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A generator of ordered ids. clock() gives the Unix time in microseconds, as a BigInt or a number
// (the wall clock to the microsecond by default),
// random(n) a Buffer of n random bytes (crypto.randomBytes by default); start, { unixMs, counter },
// goes on from an id of that time and counter.
class OrderedIds {
  #clock;
  #random;
  #lastMs;
  #counter;

  constructor({ clock = wallClockUs, random = crypto.randomBytes, start = null } = {}) {
    this.#clock = clock;
    this.#random = random;
    this.#lastMs = start === null ? null : start.unixMs;
    this.#counter = start === null ? 0 : start.counter & COUNTER_MAX;
  }

  // The next id as its UUID text.
  nextUuid() {
    const random = Buffer.from(this.#random(RANDOM_SIZE));
    if (random.length !== RANDOM_SIZE) throw new RangeError(`the random source gave ${random.length} bytes, not ${RANDOM_SIZE}`);
    const word = random.readUInt32LE(6);
    let us = microseconds(this.#clock());
    if (us < 0n) us = 0n;
    let now = us / 1000n;
    let counter = counterOf(Number(us % 1000n), word);
    if (now > BigInt(TIME_MAX)) {
      now = BigInt(TIME_MAX);
      counter = counterOf(999, word);
    }
    const nowMs = Number(now);
    if (this.#lastMs === null || nowMs > this.#lastMs || (nowMs === this.#lastMs && counter > this.#counter)) {
      this.#lastMs = nowMs;
      this.#counter = counter;
    } else if (this.#counter < COUNTER_MAX) {
      this.#counter += 1;
    } else {
      // The counter ran over: the next millisecond at its first step (at the last time, order is
      // lost).
      this.#lastMs = Math.min(this.#lastMs + 1, TIME_MAX);
      this.#counter = counterOf(0, word);
    }
    return layout(this.#lastMs, this.#counter, random);
  }

  // A new global id for obj, as a Vela.
  newGlobal(obj) { return new Vela(obj, this.nextUuid()); }
}

const processIds = new OrderedIds();

// A new global id for obj that sorts after those this process made before; the same kind of id
// as the server's vela_new_global(obj).
function newGlobal(obj) { return processIds.newGlobal(obj); }

// The Unix time in milliseconds in an ordered id, as vela_id_time reads it; null for a local id
// and for a UUID that is not of version 8 with the variant 10.
function idTimeMs(value) {
  if (!(value instanceof Vela)) throw new TypeError('idTimeMs takes a Vela');
  if (value.isLocal) return null;
  const bytes = value.toBuffer().subarray(8);
  if ((bytes[6] & 0xf0) !== 0x80 || (bytes[8] & 0xc0) !== 0x80) return null;
  return bytes.readUIntLE(10, 6);
}

module.exports = { OrderedIds, newGlobal, idTimeMs };
