'use strict';
// The application's registry of obj numbers (a model for each obj, both ways), which the
// polymorphic belongsTo over one vela column reads, and its comparison with the extension's
// own registry, the table vela_targets.

const { Vela } = require('vela-postgres');
const { VELA } = require('./data-type');

class RegistryMismatch extends Error {}

const SCHEMA_QUERY = 'SELECT pg_catalog.quote_ident(n.nspname) AS schema FROM pg_catalog.pg_extension e ' +
  'JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) e.extnamespace ' +
  "WHERE e.extname OPERATOR(pg_catalog.=) 'vela' AND pg_catalog.to_regclass(" +
  "pg_catalog.quote_ident(n.nspname) OPERATOR(pg_catalog.||) '.vela_targets') IS NOT NULL";
const ROWS_QUERY = (schema) => `SELECT t.obj::text AS obj, n.nspname AS schema, c.relname AS name FROM ${schema}.vela_targets t ` +
  'JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) t.target ' +
  'JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace ORDER BY t.obj';

function isUuidKey(model) {
  const key = model.rawAttributes[model.primaryKeyAttribute];
  return key.type.key === 'UUID';
}

function tableName(model) {
  const table = model.getTableName();
  return typeof table === 'string' ? table : table.tableName;
}

class Targets {
  #objOf = new Map();
  #modelOf = new Map(); // by the obj's decimal text
  #unnumbered = new Set();

  // model is object obj (a bigint or a safe integer); without obj, load() reads its number from
  // the database's vela_targets. Returns the model.
  add(model, obj) {
    if (obj === undefined) {
      if (!this.#objOf.has(model)) this.#unnumbered.add(model);
      return model;
    }
    const number = new Vela(obj, 0n).obj; // the range check of an obj
    const known = this.#modelOf.get(String(number));
    if (known && known !== model) throw new Error(`obj ${number} is ${known.name} already, not ${model.name}`);
    if (this.#objOf.has(model) && this.#objOf.get(model) !== number) {
      throw new Error(`${model.name} is obj ${this.#objOf.get(model)} already, not ${number}`);
    }
    this.#objOf.set(model, number);
    this.#modelOf.set(String(number), model);
    this.#unnumbered.delete(model);
    return model;
  }

  models() {
    return new Map([...this.#modelOf].map(([obj, model]) => [BigInt(obj), model]));
  }

  objOf(model) {
    if (this.#objOf.has(model)) return this.#objOf.get(model);
    if (this.#unnumbered.has(model)) throw new Error(`${model.name} has no obj number yet: load() reads it from the database's vela_targets`);
    throw new Error(`${model.name} is not a registered target of vela references`);
  }

  modelOf(obj) {
    const model = this.#modelOf.get(String(obj));
    if (!model) throw new Error(`obj ${obj} is no registered model`);
    return model;
  }

  // The reference to a saved row: its model's obj and its primary key.
  refOf(instance) {
    const model = instance.constructor;
    const obj = this.objOf(model);
    const key = instance.get(model.primaryKeyAttribute);
    if (key === null || key === undefined) throw new Error(`this ${model.name} has no primary key yet, so no reference to it`);
    return new Vela(obj, isUuidKey(model) ? key : BigInt(key));
  }

  // The model and primary key (a decimal text or a UUID text) a reference names.
  keyOf(ref) {
    const model = this.modelOf(ref.obj);
    if (isUuidKey(model) === ref.isLocal) {
      throw new Error(`${ref} has ${ref.isLocal ? 'a local id' : 'a UUID'}, but ${model.name} has ${ref.isLocal ? 'UUID' : 'integer'} keys`);
    }
    return [model, String(ref.id)];
  }

  // The rows of the database's vela_targets: { obj (bigint), schema, name }.
  async read(sequelize) {
    const [found] = await sequelize.query(SCHEMA_QUERY);
    if (found.length === 0) throw new Error("this database's vela has no registry of targets (vela_targets, 1.4)");
    const [rows] = await sequelize.query(ROWS_QUERY(found[0].schema));
    return rows.map((row) => ({ obj: BigInt(row.obj), schema: row.schema, name: row.name }));
  }

  // Where this registry and the rows of vela_targets disagree, as texts.
  compare(rows) {
    const byObj = new Map(rows.map((row) => [String(row.obj), row.name]));
    const problems = [];
    for (const [obj, model] of [...this.#modelOf].sort((a, b) => (BigInt(a[0]) < BigInt(b[0]) ? -1 : 1))) {
      const table = tableName(model);
      if (byObj.has(obj)) {
        if (byObj.get(obj) !== table) problems.push(`obj ${obj} is ${model.name} (table ${table}) here, but table ${byObj.get(obj)} in vela_targets`);
        continue;
      }
      const other = rows.find((row) => row.name === table);
      if (other) problems.push(`${model.name} is obj ${obj} here, but its table ${table} is obj ${other.obj} in vela_targets`);
      else problems.push(`${model.name} (obj ${obj}, table ${table}) is not in vela_targets`);
    }
    return problems;
  }

  // RegistryMismatch unless vela_targets holds every registered model with its number.
  async check(sequelize) {
    const problems = this.compare(await this.read(sequelize));
    if (problems.length) throw new RegistryMismatch(`the model registry and the database's vela_targets disagree: ${problems.join('; ')}`);
  }

  // Numbers the models registered without one from vela_targets, then checks the rest.
  async load(sequelize) {
    const rows = await this.read(sequelize);
    for (const model of [...this.#unnumbered]) {
      const found = rows.find((row) => row.name === tableName(model));
      if (!found) throw new RegistryMismatch(`${model.name} (table ${tableName(model)}) is not in vela_targets`);
      this.add(model, found.obj);
    }
    await this.check(sequelize);
  }

  // A polymorphic belongsTo over the VELA attribute name of source, to every model registered
  // so far. Instances get get<Name>() and set<Name>(row); include(source, name) is the include
  // of all targets, one LEFT JOIN each, in the same query.
  belongsTo(source, name) {
    const attribute = source.rawAttributes[name];
    if (!attribute || !attribute.type || attribute.type.key !== VELA.key) throw new TypeError(`${source.name}.${name} is no VELA attribute`);
    const capital = name[0].toUpperCase() + name.slice(1);
    const aliases = [];
    for (const model of this.#modelOf.values()) {
      const as = `${name}${model.name}`;
      // An association of Sequelize's, for include only (its join is include()'s): its accessors
      // would compare the vela column with the key, so they are taken away again.
      const association = source.belongsTo(model, { as, foreignKey: name, constraints: false });
      for (const accessor of Object.values(association.accessors)) delete source.prototype[accessor];
      aliases.push({ as, model });
    }
    const registry = this;
    const cached = Symbol(`vela ${name}`);
    source.velaAssociations = { ...(source.velaAssociations || {}), [name]: { aliases, cached } };

    source.prototype[`get${capital}`] = async function get(options = {}) {
      const ref = this.get(name);
      const held = this[cached];
      if (held && ((held.ref === null && ref === null) || (held.ref && ref && held.ref.equals(ref)))) return held.row;
      if (ref === null || ref === undefined) return null;
      const [model, key] = registry.keyOf(ref);
      const row = await model.findByPk(key, options);
      this[cached] = { ref, row };
      return row;
    };
    source.prototype[`set${capital}`] = async function set(row, options = {}) {
      const ref = row === null ? null : registry.refOf(row);
      this.set(name, ref);
      this[cached] = { ref, row };
      if (options.save === false) return this;
      return this.save(options);
    };
    // After an include: each instance's target from whichever alias holds it.
    source.addHook('afterFind', `vela ${name}`, (found) => {
      for (const instance of [].concat(found || [])) {
        const ref = instance.get(name);
        const alias = aliases.find(({ as }) => instance[as] !== undefined && instance[as] !== null);
        if (alias || ref === null) instance[cached] = { ref, row: alias ? instance[alias.as] : null };
      }
    });
    return source;
  }

  // The include of a polymorphic belongsTo: a LEFT JOIN of each target on
  // vela_obj_is(<source>.<column>, obj) AND <target>.<key> = vela_id_local(<source>.<column>)
  // (vela_id_global for UUID keys), which each target's primary key answers.
  include(source, name, { sequelize = source.sequelize } = {}) {
    const { aliases } = source.velaAssociations[name];
    const column = sequelize.col(`${source.name}.${source.rawAttributes[name].field}`);
    return aliases.map(({ as, model }) => {
      const key = model.rawAttributes[model.primaryKeyAttribute].field;
      return {
        association: as,
        required: false,
        on: sequelize.and(
          sequelize.where(sequelize.fn('vela_obj_is', column, sequelize.literal(`${this.objOf(model)}::bigint`)), true),
          sequelize.where(sequelize.col(`${as}.${key}`), '=', sequelize.fn(isUuidKey(model) ? 'vela_id_global' : 'vela_id_local', column)),
        ),
      };
    });
  }

  // On a target: get<As>(options), the rows of source whose VELA attribute name refers to this
  // row (a query on the column, which its index answers).
  hasMany(target, source, name, as) {
    const registry = this;
    const capital = as[0].toUpperCase() + as.slice(1);
    target.prototype[`get${capital}`] = function get(options = {}) {
      return source.findAll({ ...options, where: { ...(options.where || {}), [name]: registry.refOf(this) } });
    };
    return target;
  }

  // A condition: the VELA attribute name refers to a row of model (vela_obj_is, by the index).
  objIs(source, name, model, { sequelize = source.sequelize } = {}) {
    const column = sequelize.col(`${source.name}.${source.rawAttributes[name].field}`);
    return sequelize.where(sequelize.fn('vela_obj_is', column, sequelize.literal(`${this.objOf(model)}::bigint`)), true);
  }
}

module.exports = { Targets, RegistryMismatch, isUuidKey };
