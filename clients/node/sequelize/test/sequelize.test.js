'use strict';
// vela-sequelize on a real server (PGHOST and the other libpq variables name it): the VELA type,
// each kind of target written and read back, integer and UUID keys, null, a reference to nothing
// refused as ForeignKeyConstraintError, include of mixed targets in one query, the index behind
// a row's references and an object's, the same rows as the two columns' polymorphic
// association, the migration's targets and foreign key, and the registry compared with
// vela_targets.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const pg = require('pg');
const { Sequelize, DataTypes, Op, ForeignKeyConstraintError } = require('sequelize');
const { Vela } = require('vela-postgres');
const { VELA, Targets, RegistryMismatch, addVelaTarget, addVelaForeignKey } = require('..');

const DATABASE = 'vela_node_sequelize';
// Where the server's vela has no foreign keys yet: the stand-ins of the Python client's tests.
const STANDIN = path.join(__dirname, '..', '..', '..', 'python', 'tests', 'foreign_key_standin.sql');

async function admin(sql) {
  const client = new pg.Client({ database: 'postgres' });
  await client.connect();
  try {
    await client.query(sql);
  } finally {
    await client.end();
  }
}

const ran = [];
const sequelize = new Sequelize(DATABASE, process.env.PGUSER, null, {
  dialect: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT),
  logging: (sql) => ran.push(sql),
});
const targets = new Targets();

const Post = targets.add(sequelize.define('Post', { title: DataTypes.TEXT }, { tableName: 'posts', timestamps: false }), 1);
const Photo = targets.add(sequelize.define('Photo', { title: DataTypes.TEXT }, { tableName: 'photos', timestamps: false }), 2);
const Order = targets.add(sequelize.define('Order', {
  id: { type: DataTypes.UUID, defaultValue: DataTypes.UUIDV4, primaryKey: true },
  title: DataTypes.TEXT,
}, { tableName: 'orders', timestamps: false }), 3);
const Comment = sequelize.define('Comment', { subject: VELA, body: DataTypes.TEXT },
  { tableName: 'comments', timestamps: false, indexes: [{ fields: ['subject'] }] });
targets.belongsTo(Comment, 'subject');
for (const model of [Post, Photo]) targets.hasMany(model, Comment, 'subject', 'comments');

// The same comments on the two columns of Sequelize's polymorphic association.
const TwoColumnComment = sequelize.define('TwoColumnComment', {
  commentableType: DataTypes.TEXT, commentableId: DataTypes.TEXT, body: DataTypes.TEXT,
}, { tableName: 'two_column_comments', timestamps: false, indexes: [{ fields: ['commentableType', 'commentableId'] }] });

const KINDS = [[Post, 'a post'], [Photo, 'a photo'], [Order, 'an order']];

// The migration of the comments' table, as a migration file holds it.
const migration = {
  async up(queryInterface) {
    await queryInterface.addColumn('comments', 'subject', { type: VELA });
    await queryInterface.addIndex('comments', ['subject']);
    for (const [model] of KINDS) await addVelaTarget(queryInterface, model.getTableName(), targets.objOf(model));
    await addVelaForeignKey(queryInterface, 'comments', 'subject', { onDelete: 'cascade' });
  },
};

let setupLast;

test.before(async () => {
  await admin(`DROP DATABASE IF EXISTS ${DATABASE} WITH (FORCE)`);
  await admin(`CREATE DATABASE ${DATABASE}`);
  await sequelize.query('CREATE EXTENSION vela');
  const [[{ missing }]] = await sequelize.query("SELECT pg_catalog.to_regproc('vela_add_foreign_key') IS NULL AS missing");
  if (missing) await sequelize.query(fs.readFileSync(STANDIN, 'utf8'));
  await sequelize.connectionManager._refreshDynamicOIDs(); // the OIDs of a type made after connecting
  for (const model of [Post, Photo, Order, TwoColumnComment]) await model.sync();
  await sequelize.getQueryInterface().createTable('comments', {
    id: { type: DataTypes.INTEGER, autoIncrement: true, primaryKey: true }, body: DataTypes.TEXT,
  });
  await migration.up(sequelize.getQueryInterface());
  const rows = [];
  for (const [model, what] of KINDS) for (let n = 0; n < 3; n++) rows.push(await model.create({ title: `${what} ${n}` }));
  for (let n = 0; n < 30; n++) {
    const row = rows[n * 7 % rows.length];
    await Comment.create({ subject: targets.refOf(row), body: `comment ${n}` });
    await TwoColumnComment.create({ commentableType: row.constructor.name, commentableId: String(row.id), body: `comment ${n}` });
  }
  setupLast = (await Comment.create({ body: 'about nothing' })).id;
  await TwoColumnComment.create({ body: 'about nothing' });
  // Many more about the orders, so that a look-up of one post's or photo's is selective.
  await sequelize.query("INSERT INTO comments (subject, body) SELECT vela_global(3, o.id), 'more' FROM orders o, generate_series(1, 700)");
  await sequelize.query('ANALYZE');
});

test.after(async () => {
  await sequelize.close();
  await admin(`DROP DATABASE IF EXISTS ${DATABASE} WITH (FORCE)`);
});

test('each kind of target and null are written and read back', async () => {
  for (const [model, what] of [...KINDS, [null, null]]) {
    const target = model && await model.create({ title: `${what} written` });
    const made = Comment.build({ body: 'written' });
    if (target) await made.setSubject(target);
    else await made.save();
    const comment = await Comment.findByPk(made.id);
    if (!model) {
      assert.equal(comment.subject, null);
      assert.equal(await comment.getSubject(), null);
      continue;
    }
    assert.ok(comment.subject instanceof Vela, 'a Vela comes back');
    assert.ok(comment.subject.equals(new Vela(targets.objOf(model), model === Order ? target.id : BigInt(target.id))));
    assert.equal(comment.subject.isGlobal, model === Order);
    const subject = await comment.getSubject();
    assert.ok(subject instanceof model);
    assert.equal(subject.title, `${what} written`);
  }
  await assert.rejects(Comment.create({ subject: '5/42' }), /not a vela text/);
});

test('a reference to nothing is refused', async () => {
  const cases = [
    ['a post that is not there', new Vela(1n, 999999n)],
    ['an object with no table', new Vela(9n, 1n)],
    ['a local id for a UUID key', new Vela(3n, 1n)],
    ['a UUID for an integer key', new Vela(1n, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')],
  ];
  for (const [what, ref] of cases) {
    await assert.rejects(Comment.create({ subject: ref, body: what }), (error) => {
      assert.ok(error instanceof ForeignKeyConstraintError, `${what}: ${error}`);
      assert.equal(error.parent.code, '23503');
      return true;
    });
  }
});

test('include of the mixed targets is one query', async () => {
  ran.length = 0;
  const comments = await Comment.findAll({
    where: { id: { [Op.lte]: setupLast } }, include: targets.include(Comment, 'subject'), order: [['id', 'ASC']],
  });
  const subjects = await Promise.all(comments.map((comment) => comment.getSubject()));
  assert.equal(ran.length, 1, ran.join('\n'));
  assert.deepEqual(new Set(subjects.filter(Boolean).map((s) => s.constructor)), new Set([Post, Photo, Order]));
  assert.deepEqual(comments.map((c) => c.subject && String(c.subject)), subjects.map((s) => s && String(targets.refOf(s))));
  const twoColumns = await TwoColumnComment.findAll({ order: [['id', 'ASC']] });
  assert.deepEqual(comments.map((c, n) => [c.body, subjects[n] && `${subjects[n].constructor.name}:${subjects[n].id}`]),
    twoColumns.map((c) => [c.body, c.commentableType && `${c.commentableType}:${c.commentableId}`]));
});

test('conditions give the rows of the two columns', async () => {
  const post = await Post.findOne({ where: { title: 'a post 0' } });
  const photo = await Photo.findOne({ where: { title: 'a photo 0' } });
  const order = await Order.findOne({ where: { title: 'an order 0' } });
  const legacy = (row) => ({ commentableType: row.constructor.name, commentableId: String(row.id) });
  const cases = [
    ['one post', { subject: targets.refOf(post) }, legacy(post)],
    ['a uuid key', { subject: targets.refOf(order) }, legacy(order)],
    ['several', { subject: [post, photo, order].map((row) => targets.refOf(row)) }, { [Op.or]: [post, photo, order].map(legacy) }],
    ['every photo', targets.objIs(Comment, 'subject', Photo), { commentableType: 'Photo' }],
    ['no subject', { subject: null }, { commentableType: null }],
  ];
  for (const [what, condition, twoColumns] of cases) {
    const got = (await Comment.findAll({ where: { [Op.and]: [condition, { id: { [Op.lte]: setupLast } }] }, order: [['id', 'ASC']] }))
      .map((c) => c.body);
    assert.ok(got.length > 0, what);
    assert.deepEqual(got, (await TwoColumnComment.findAll({ where: twoColumns, order: [['id', 'ASC']] })).map((c) => c.body), what);
  }
});

test('the references of a row and of an object use the index', async () => {
  const post = await Post.findOne({ where: { title: 'a post 0' } });
  ran.length = 0;
  const comments = await post.getComments({ order: [['id', 'ASC']] });
  assert.ok(comments.length > 0);
  const [byRow] = ran.splice(0);
  await Comment.findAll({ where: targets.objIs(Comment, 'subject', Photo) });
  const [byObj] = ran.splice(0);
  for (const logged of [byRow, byObj]) {
    const sql = logged.replace(/^Executing \(default\): /, '');
    const [plan] = await sequelize.query(`EXPLAIN ${sql}`);
    assert.match(plan.map((row) => row['QUERY PLAN']).join('\n'), /Index.* on comments|Bitmap Index Scan on comments_subject/, sql);
  }
});

test('the migration made the targets and the foreign key', async () => {
  const [triggers] = await sequelize.query("SELECT tgname FROM pg_trigger WHERE tgrelid = 'comments'::regclass");
  assert.ok(triggers.some((row) => row.tgname === 'comments_subject_fkey'));
  const [[{ type }]] = await sequelize.query(
    "SELECT format_type(atttypid, atttypmod) AS type FROM pg_attribute WHERE attrelid = 'comments'::regclass AND attname = 'subject'");
  assert.equal(type, 'vela');
});

test('the registry and vela_targets agree', async () => {
  await targets.check(sequelize);
  const loaded = new Targets();
  for (const [model] of KINDS) loaded.add(model);
  await loaded.load(sequelize);
  assert.deepEqual([...loaded.models()], [[1n, Post], [2n, Photo], [3n, Order]]);
  const rows = await targets.read(sequelize);
  const cases = [
    [[[Photo, 1]], 'obj 1 is Photo (table photos) here, but table posts in vela_targets'],
    [[[Post, 7]], 'Post is obj 7 here, but its table posts is obj 1 in vela_targets'],
    [[[Comment, 8]], 'Comment (obj 8, table comments) is not in vela_targets'],
  ];
  for (const [declared, problem] of cases) {
    const wrong = new Targets();
    for (const [model, obj] of declared) wrong.add(model, obj);
    assert.deepEqual(wrong.compare(rows), [problem]);
    await assert.rejects(wrong.check(sequelize), RegistryMismatch);
  }
});
