'use strict';
// The VELA data type of Sequelize 6 on PostgreSQL: a vela column as a Vela attribute. Values go
// to the server as their text; results come back as Vela, parsed by the dialect from the OID
// that Sequelize looks up by the type's name when it first connects.

const util = require('util');
const Sequelize = require('sequelize');
const { DataTypes, Utils } = Sequelize;
const { Vela } = require('vela-postgres');

// A Vela from a Vela or its text (read strictly); anything else is refused.
function toVela(value) {
  if (value instanceof Vela) return value;
  if (typeof value === 'string') return Vela.parse(value);
  throw new TypeError(`a VELA attribute takes a Vela or a vela text, not ${value === null ? 'null' : typeof value}`);
}

// Sequelize's types are invokable proxies whose construction ignores a subclass, so VELA extends
// the class behind DataTypes.ABSTRACT.
const ABSTRACT = DataTypes.ABSTRACT.prototype.constructor;

class VELA extends ABSTRACT {
  toSql() {
    return 'VELA';
  }

  validate(value) {
    try {
      toVela(value);
    } catch (error) {
      throw new Sequelize.ValidationError(util.format('%j is not a valid vela reference: %s', String(value), error.message));
    }
    return true;
  }

  // What the model is given (a text from a form, say) as a Vela.
  _sanitize(value) {
    return value === null || value === undefined ? value : toVela(value);
  }

  _stringify(value) {
    return toVela(value).toString();
  }

  static parse(value) {
    return Vela.parse(value);
  }
}
VELA.prototype.key = VELA.key = 'VELA';
VELA.types = { postgres: ['vela'] };

// The type, as Sequelize's own are: DataTypes.VELA and its PostgreSQL dialect's, which names
// the server's type for the parser of results.
function install() {
  if (DataTypes.VELA) return DataTypes.VELA;
  DataTypes.VELA = Utils.classToInvokable(VELA);
  const postgres = DataTypes.postgres;
  class PostgresVELA extends VELA {}
  PostgresVELA.prototype.key = PostgresVELA.key = 'VELA';
  PostgresVELA.types = { postgres: ['vela'] };
  PostgresVELA.parse = VELA.parse;
  postgres.VELA = Utils.classToInvokable(PostgresVELA);
  return DataTypes.VELA;
}

module.exports = { VELA: install(), toVela };
