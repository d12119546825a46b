-- For the ORM tests, on a server whose vela has no foreign keys yet (before 1.4): the registry of
-- targets and vela_add_target, vela_add_foreign_key under the extension's names and signatures, so
-- that the ORMs' code calls what it calls on 1.4. The key is a constraint trigger on the
-- referencing table only, which refuses a reference to nothing with SQLSTATE 23503
-- (foreign_key_violation) and the server's words; it takes no action on the targets' side.
-- ormtest.py and the Ruby and Node tests run it where vela_add_foreign_key is missing.
CREATE TABLE vela_targets (
  obj bigint PRIMARY KEY,
  target regclass NOT NULL UNIQUE
);

CREATE FUNCTION vela_add_target(obj bigint, target regclass, key_column name DEFAULT NULL)
  RETURNS void LANGUAGE sql AS $$ INSERT INTO vela_targets VALUES (obj, target) $$;

-- The check trigger's function and arguments (on_delete, on_update, 'valid') are the extension's,
-- so that what reads the catalog (ActiveRecord's schema dump) finds the key as on 1.4.
CREATE FUNCTION vela_ref_check() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  col name;
  ref vela;
  target regclass;
  key name;
  key_type text;
  present boolean := false;
BEGIN
  SELECT a.attname INTO col
    FROM pg_catalog.pg_trigger t
    JOIN pg_catalog.pg_attribute a ON a.attrelid = t.tgrelid AND a.attnum = t.tgattr[0]
   WHERE t.tgrelid = TG_RELID AND t.tgname = TG_NAME;
  EXECUTE format('SELECT ($1).%I', col) USING NEW INTO ref;
  IF ref IS NULL THEN
    RETURN NULL;
  END IF;
  SELECT t.target INTO target FROM vela_targets t WHERE t.obj = vela_obj(ref);
  IF target IS NOT NULL THEN
    SELECT a.attname, pg_catalog.format_type(a.atttypid, NULL) INTO key, key_type
      FROM pg_catalog.pg_index i
      JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]
     WHERE i.indrelid = target AND i.indisprimary;
    EXECUTE format(CASE WHEN key_type = 'uuid'
                        THEN 'SELECT EXISTS (SELECT 1 FROM %s t WHERE vela_global(%s, t.%I) = $1)'
                        ELSE 'SELECT EXISTS (SELECT 1 FROM %s t WHERE vela_local(%s, t.%I::bigint) = $1)' END,
                   target, vela_obj(ref), key) USING ref INTO present;
  END IF;
  IF NOT present THEN
    RAISE foreign_key_violation
      USING MESSAGE = format('insert or update on table "%s" violates foreign key constraint "%s"',
                             TG_TABLE_NAME, TG_NAME),
            DETAIL = format('Key (%s)=(%s) is not present.', col, ref);
  END IF;
  RETURN NULL;
END $$;

CREATE FUNCTION vela_add_foreign_key(tbl regclass, col name, name name DEFAULT NULL,
                                     on_delete text DEFAULT 'no action', on_update text DEFAULT 'no action',
                                     is_deferrable boolean DEFAULT false,
                                     initially_deferred boolean DEFAULT false, valid boolean DEFAULT true)
  RETURNS name LANGUAGE plpgsql AS $$
DECLARE
  made name := coalesce(name, (SELECT c.relname FROM pg_catalog.pg_class c WHERE c.oid = tbl)
                               || '_' || col || '_fkey');
BEGIN
  EXECUTE format('CREATE CONSTRAINT TRIGGER %I AFTER INSERT OR UPDATE OF %I ON %s FOR EACH ROW '
                 'EXECUTE FUNCTION vela_ref_check(%L, %L, %L)', made, col, tbl, on_delete, on_update,
                 CASE WHEN valid THEN 'valid' ELSE 'not valid' END);
  RETURN made;
END $$;
