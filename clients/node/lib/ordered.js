'use strict';
// Global ids that keep their order, made before the insert: the same ids as the server's
// vela_new_global makes from the same clock and random bytes (clients/ordered_ids.json).
//
// A UUID of version 8 (variant 10) laid out for vela's order, which reads the id's bytes from 15
// down to 0: the Unix time in milliseconds in bytes 15-10 (byte 15 its most significant), a
// 26-bit counter around the version and variant bits in bytes 9-6, random bytes 5-0. Each id
// takes ten random bytes: bytes 0-5 of the id and a little-endian 32-bit number whose low 25 bits
// start the counter when the id starts a millisecond. In the same millisecond as the id before
// (or while the clock reads earlier) the counter counts up; past its last value the id takes the
// next millisecond. The ids of one generator always increase.

const crypto = require('node:crypto');
const { Vela } = require('./value');

const TIME_MAX = 2 ** 48 - 1;
const COUNTER_MAX = 2 ** 26 - 1;
const SEED_MASK = COUNTER_MAX >>> 1;
const RANDOM_SIZE = 10;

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

// A generator of ordered ids. clock() gives the Unix time in milliseconds (Date.now by default),
// random(n) a Buffer of n random bytes (crypto.randomBytes by default); start, { unixMs, counter },
// goes on from an id of that time and counter.
class OrderedIds {
  #clock;
  #random;
  #lastMs;
  #counter;

  constructor({ clock = Date.now, random = crypto.randomBytes, start = null } = {}) {
    this.#clock = clock;
    this.#random = random;
    this.#lastMs = start === null ? null : start.unixMs;
    this.#counter = start === null ? 0 : start.counter & COUNTER_MAX;
  }

  // The next id as its UUID text.
  nextUuid() {
    const random = Buffer.from(this.#random(RANDOM_SIZE));
    if (random.length !== RANDOM_SIZE) throw new RangeError(`the random source gave ${random.length} bytes, not ${RANDOM_SIZE}`);
    const seed = random.readUInt32LE(6) & SEED_MASK;
    const now = Math.min(Math.max(Math.floor(Number(this.#clock())), 0), TIME_MAX);
    if (this.#lastMs === null || now > this.#lastMs) {
      this.#lastMs = now;
      this.#counter = seed;
    } else if (this.#counter < COUNTER_MAX) {
      this.#counter += 1;
    } else {
      // The counter ran over: the next millisecond (at the last time, order is lost).
      this.#lastMs = Math.min(this.#lastMs + 1, TIME_MAX);
      this.#counter = seed;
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
