'use strict';
// vela references for Sequelize 6 on PostgreSQL: the VELA data type, the registry of obj
// numbers, a polymorphic belongsTo over one vela column with include of mixed targets and its
// reverse, and the migrations of the extension's targets and foreign keys.

const { VELA } = require('./lib/data-type');
const { Targets, RegistryMismatch } = require('./lib/targets');
const { addVelaTarget, addVelaForeignKey, removeVelaTarget, removeVelaForeignKey } = require('./lib/migrations');

module.exports = { VELA, Targets, RegistryMismatch, addVelaTarget, addVelaForeignKey, removeVelaTarget, removeVelaForeignKey };
