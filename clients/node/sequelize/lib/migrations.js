'use strict';
// The extension's targets and foreign keys in Sequelize's migrations (a queryInterface's
// sequelize runs them):
//
//   await addVelaTarget(queryInterface, 'posts', 1);
//   await addVelaForeignKey(queryInterface, 'comments', 'subject', { onDelete: 'cascade' });

const ACTIONS = ['no action', 'restrict', 'cascade', 'set null', 'set default'];

function action(text) {
  const found = String(text).toLowerCase().replace(/_/g, ' ');
  if (!ACTIONS.includes(found)) throw new Error(`a vela foreign key's action is one of ${ACTIONS.join(', ')}, not ${text}`);
  return found;
}

function table(queryInterface, name) {
  return queryInterface.queryGenerator.quoteTable(name);
}

async function addVelaTarget(queryInterface, tableName, obj, options = {}) {
  await queryInterface.sequelize.query('SELECT vela_add_target($1::bigint, $2::regclass)',
    { ...options, bind: [String(BigInt(obj)), table(queryInterface, tableName)] });
}

async function removeVelaTarget(queryInterface, tableName, obj, options = {}) {
  await queryInterface.sequelize.query('SELECT vela_drop_target($1::bigint)', { ...options, bind: [String(BigInt(obj))] });
}

async function addVelaForeignKey(queryInterface, tableName, column, { name, onDelete = 'no action', onUpdate = 'no action', ...options } = {}) {
  const key = name || `${tableName}_${column}_fkey`;
  await queryInterface.sequelize.query('SELECT vela_add_foreign_key($1::regclass, $2::name, $3::name, $4::text, $5::text)',
    { ...options, bind: [table(queryInterface, tableName), column, key, action(onDelete), action(onUpdate)] });
  return key;
}

async function removeVelaForeignKey(queryInterface, tableName, column, { name, ...options } = {}) {
  await queryInterface.sequelize.query('SELECT vela_drop_foreign_key($1::regclass, $2::name)',
    { ...options, bind: [table(queryInterface, tableName), name || `${tableName}_${column}_fkey`] });
}

module.exports = { addVelaTarget, removeVelaTarget, addVelaForeignKey, removeVelaForeignKey };
