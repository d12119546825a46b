'use strict';
// vela values for Node.js: the value class, its text and binary forms, its order, and the
// type parsers of node-postgres. The rules: docs/binary-format.md of the source tree.

const { Vela, compare, SIZE } = require('./lib/value');
const { register, registerPool, lookupOids, setParsers, parseTextArray, parseBinaryArray } = require('./lib/pg');
const { OrderedIds, newGlobal, idTimeMs } = require('./lib/ordered');

module.exports = { Vela, compare, SIZE, register, registerPool, lookupOids, setParsers, parseTextArray, parseBinaryArray };
// Global ids that keep their order, made before the insert.
Object.assign(module.exports, { OrderedIds, newGlobal, idTimeMs });
