'use strict';
// The ordered ids' generator against the table of cases every client and the server are held to
// (clients/ordered_ids.json): the ids made from each clock reading and random bytes, the times
// read back, the order; and against a real server (PGHOST and the other libpq variables name it):
// its vela_id_time reads the client's ids, and ids made in turn by the client and by
// vela_new_global, a few milliseconds apart, sort on the server as they were made.

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Vela, compare, OrderedIds, newGlobal, idTimeMs } = require('..');

// The clock readings near the time field's end are above 2 ** 53: they are read as BigInt, from
// their digits.
const ORDERED = JSON.parse(
  fs.readFileSync(path.join(__dirname, '..', '..', 'ordered_ids.json'), 'utf8').replace(/"now_us": (-?[0-9]+)/g, '"now_us": "$1"'));
const DATABASE = 'vela_node_ordered';

function generatorOf(sequence) {
  const readings = sequence.steps.map((step) => BigInt(step.now_us));
  const draws = sequence.steps.map((step) => Buffer.from(step.random, 'hex'));
  const start = sequence.start === null ? null : { unixMs: sequence.start.unix_ms, counter: sequence.start.counter };
  return new OrderedIds({ clock: () => readings.shift(), random: () => draws.shift(), start });
}

test('the table of cases: ids, versions, variants and times', () => {
  for (const sequence of ORDERED.sequences) {
    const generator = generatorOf(sequence);
    for (const step of sequence.steps) {
      const made = generator.newGlobal(7);
      assert.equal(made.id, step.id, `${sequence.name}: at ${step.now_us}`);
      assert.equal(made.id[14], '8', 'the version');
      assert.match(made.id[19], /[89ab]/, 'the variant');
      assert.equal(idTimeMs(made), step.unix_ms);
    }
  }
  for (const c of ORDERED.times) assert.equal(idTimeMs(Vela.parse(c.vela)), c.unix_ms, c.vela);
  const values = ORDERED.order.map((text) => Vela.parse(text));
  const shuffled = [...values].reverse();
  [shuffled[0], shuffled[3]] = [shuffled[3], shuffled[0]];
  assert.deepEqual(shuffled.sort(compare).map(String), ORDERED.order);
  assert.throws(() => new OrderedIds({ random: (n) => Buffer.alloc(n - 1) }).newGlobal(1), /random source/);
});

let pg;
try {
  pg = require('pg');
} catch (error) {
  throw new Error(`the pg driver is not installed: run npm ci in clients/node: ${error.message}`);
}

async function connect(database) {
  const client = new pg.Client({ database });
  await client.connect();
  return client;
}

test('with the server', async (t) => {
  const admin = await connect('postgres');
  await admin.query(`DROP DATABASE IF EXISTS ${DATABASE} WITH (FORCE)`);
  await admin.query(`CREATE DATABASE ${DATABASE}`);
  const client = await connect(DATABASE);
  t.after(async () => {
    await client.end();
    await admin.query(`DROP DATABASE IF EXISTS ${DATABASE} WITH (FORCE)`);
    await admin.end();
  });
  await client.query('CREATE EXTENSION vela');

  const made = Array.from({ length: 50 }, () => newGlobal(5));
  const times = await client.query(
    'SELECT (extract(epoch FROM vela_id_time(v)) * 1000)::bigint AS ms FROM unnest($1::text[]::vela[]) WITH ORDINALITY AS u(v, n) ORDER BY n',
    [made.map(String)]);
  assert.deepEqual(times.rows.map((row) => Number(row.ms)), made.map(idTimeMs));
  assert.deepEqual([...made].sort(compare), made);

  const inTurn = [];
  for (let turn = 0; turn < 10; turn++) {
    if (turn % 2) inTurn.push((await client.query('SELECT vela_new_global(5)::text AS v')).rows[0].v);
    else inTurn.push(newGlobal(5).toString());
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
  const sorted = await client.query('SELECT u.v::text AS t FROM unnest($1::text[]::vela[]) AS u(v) ORDER BY u.v', [inTurn]);
  assert.deepEqual(sorted.rows.map((row) => row.t), inTurn);
});
