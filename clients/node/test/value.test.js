'use strict';
// The value class's own rules: construction, the binary form, the text it refuses, the order.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Vela, compare } = require('..');

const OBJ_MIN = -(1n << 63n);
const OBJ_MAX = (1n << 63n) - 1n;
const LOCAL_MAX = (1n << 64n) - 1n;

test('parts, kinds and the binary form', () => {
  const global = new Vela(-1n, '01234567-89AB-cdef-0123-456789abcdef');
  assert.deepEqual([global.obj, global.id, global.isLocal, global.isGlobal],
    [-1n, '01234567-89ab-cdef-0123-456789abcdef', false, true]);
  assert.equal(global.toBuffer().toString('hex'), 'ff'.repeat(8) + '0123456789abcdef0123456789abcdef');
  const local = new Vela(OBJ_MAX, LOCAL_MAX);
  assert.deepEqual([local.obj, local.id, local.isLocal], [OBJ_MAX, LOCAL_MAX, true]);
  assert.equal(local.toBuffer().toString('hex'), 'ffffffffffffff7f' + 'ff'.repeat(8) + '00'.repeat(8));
  assert.ok(Vela.fromBuffer(global.toBuffer()).equals(global));
  assert.ok(Vela.fromBuffer(new Uint8Array(local.toBuffer())).equals(local));
  assert.equal(new Vela(5, 7).toString(), '5:7');
});

test('a UUID whose last eight bytes are zero is a local id', () => {
  for (const [uuid, local] of [
    ['00000000-0000-0000-0000-000000000000', 0n],
    ['01020304-0506-0708-0000-000000000000', 0x0807060504030201n],
    ['ffffffffffffffff0000000000000000', LOCAL_MAX],
  ]) {
    const value = new Vela(4n, uuid);
    assert.deepEqual([value.isLocal, value.id, value.toString()], [true, local, `4:${local}`]);
    assert.ok(value.equals(new Vela(4n, local)));
  }
});

test('the constructor refuses what is no value', () => {
  for (const [obj, id, error] of [
    [OBJ_MAX + 1n, 0n, RangeError], [OBJ_MIN - 1n, 0n, RangeError], [0n, -1n, RangeError],
    [0n, LOCAL_MAX + 1n, RangeError], [1.5, 0n, TypeError], [2 ** 60, 0n, TypeError],
    ['1', 0n, TypeError], [0n, '1', TypeError], [0n, true, TypeError], [0n, null, TypeError],
    [0n, '{01234567-89ab-cdef-0123-456789abcdef}', TypeError],
  ]) {
    assert.throws(() => new Vela(obj, id), error, `${obj}, ${id}`);
  }
});

test('binary values of the wrong length are refused', () => {
  for (const size of [0, 8, 16, 23, 25, 48]) {
    assert.throws(() => Vela.fromBuffer(Buffer.alloc(size, 1)), { message: `a vela binary value is 24 bytes, not ${size}` });
  }
  assert.throws(() => Vela.fromBuffer('x'.repeat(24)), TypeError);
});

test('values are immutable and compare as the server orders them', () => {
  const value = Vela.parse('5:42');
  assert.throws(() => { 'use strict'; value.extra = 1; }, TypeError);
  assert.equal(value.obj, 5n);
  const sorted = ['1:00000000-0000-0000-0000-000000000001', '1:0', `1:${LOCAL_MAX}`,
    '0:ffffffff-ffff-ffff-ffff-ffffffffffff', '1:00000000-0000-0000-0100-000000000000']
    .map(Vela.parse).sort(compare).map(String);
  // The id's last byte weighs most: byte 8 set is smaller than byte 15 set.
  assert.deepEqual(sorted, ['0:ffffffff-ffff-ffff-ffff-ffffffffffff', '1:0', `1:${LOCAL_MAX}`,
    '1:00000000-0000-0000-0100-000000000000', '1:00000000-0000-0000-0000-000000000001']);
  assert.throws(() => compare(value, '5:42'), TypeError);
  assert.ok(!value.equals('5:42'));
});
