-- The text form: each given text, and what is written back for it or the error it ends in.
CREATE TABLE text_cases (n serial, given text, written text);
INSERT INTO text_cases (given, written) VALUES
  (':', '0:0'),
  ('5:', '5:0'),
  ('1:2:3', '1:2'),
  (' 5:7', '0:7'),
  ('5: 7', '5:0'),
  ('-5:-6', '-5:0'),
  ('+5:+6', '5:6'),
  ('007:+0042', '7:42'),
  ('x:y', '0:0'),
  ('9223372036854775808:1', '0:1'),
  ('-9223372036854775808:1', '-9223372036854775808:1'),
  ('1:18446744073709551615', '1:18446744073709551615'),
  ('1:18446744073709551616', '1:0'),
  ('1:0123456789ABCDEF0123456789ABCDEF', '1:01234567-89ab-cdef-0123-456789abcdef'),
  ('1:{01234567-89ab-cdef-0123-456789abcdef}', '1:0'),
  ('1:00000000-0000-0000-0000-000000000000', '1:0'),
  ('1:12345678-9abc-def0-0000-000000000000', '1:17356517385562371090'),
  ('1:00000000000000000000000000000042', '1:00000000-0000-0000-0000-000000000042'),
  ('1:urn:uuid:01234567-89ab-cdef-0123-456789abcdef', '1:0'),
  ('1:0123456789abcdef0123456789abcdef0', '1:0'),
  ('1:01234567-89ab-cdef-0123-456789abcdeg', '1:0');
SELECT n, given, given::vela::text AS got, given::vela::text = written AS ok
  FROM text_cases ORDER BY n;

-- A text without ":" has no identifier part: an internal fault, SQLSTATE 38000.
SELECT '5'::vela;
\echo :LAST_ERROR_SQLSTATE
SELECT ''::vela;
\echo :LAST_ERROR_SQLSTATE
SELECT vela_in('01234567-89ab-cdef-0123-456789abcdef');
\echo :LAST_ERROR_SQLSTATE
-- The session goes on.
SELECT '5:5'::vela;

-- Both readings side by side: what each makes of a text, or the error it ends in. The strict
-- reading (vela.strict_input = on) accepts exactly the texts that the lenient one takes whole,
-- with the same value, and refuses every other with an ordinary input error. The text is read
-- as a literal: the setting governs texts that come in, never a cast inside an expression.
CREATE FUNCTION read_as(given text, strict boolean) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  result text;
BEGIN
  PERFORM pg_catalog.set_config('vela.strict_input', strict::text, true);
  EXECUTE format('SELECT %L::vela::text', given) INTO result;
  RETURN result;
EXCEPTION WHEN OTHERS THEN
  RETURN SQLSTATE || ' ' || SQLERRM;
END $$;
CREATE TABLE both_readings (n serial, given text);
INSERT INTO both_readings (given) VALUES
  ('5:42'), ('007:+0042'), ('-0:0'), ('-9223372036854775808:18446744073709551615'),
  ('1:0123456789ABCDEF0123456789ABCDEF'), ('1:01234567-89ab-cdef-0123-456789abcdef'),
  ('1:12345678-9abc-def0-0000-000000000000'), ('1:00000000-0000-0000-0000-000000000000'),
  ('42'), ('5/42'), (''), (':'), ('5:'), (':5'), ('1:2:3'), ('1:2 '), (' 1:2'), ('1 :2'),
  (E'1:2\t'), ('+:5'), ('-:5'), ('5:+'), ('5:-6'), ('5:-0'), ('x:y'), ('0x10:1'),
  ('1:{01234567-89ab-cdef-0123-456789abcdef}'), ('1:urn:uuid:01234567-89ab-cdef-0123-456789abcdef'),
  ('1:01234567-89ab-cdef-0123-456789abcdeg'), ('9223372036854775808:1'), ('-9223372036854775809:1'),
  ('1:18446744073709551616'), ('1:123456789012345678901234567890123'), ('9223372036854775808:x');
SELECT n, given, read_as(given, false) AS lenient, read_as(given, true) AS strict
  FROM both_readings ORDER BY n;
-- Whatever the strict reading accepts, the lenient one reads the same.
SELECT count(*) AS disagree FROM both_readings
 WHERE read_as(given, true) !~ '^[0-9A-Z]{5} ' AND read_as(given, true) <> read_as(given, false);
-- A refusal as the client sees it: the server's input error, with the two forms as the hint.
SET vela.strict_input = on;
SELECT '5/42'::vela;
\echo :LAST_ERROR_SQLSTATE
SELECT '1:18446744073709551616'::vela;
\echo :LAST_ERROR_SQLSTATE
SELECT '5:42'::vela, '007:+0042'::vela;
RESET vela.strict_input;
SHOW vela.strict_input;

-- Written texts read back byte for byte: extremes and random values of both kinds.
CREATE TABLE round_trip (n serial, v vela);
INSERT INTO round_trip (v) VALUES
  (vela_local(-9223372036854775808, 0)), (vela_local(9223372036854775807, -1)),
  (vela_local(0, 0)), (vela_local(-1, 1)),
  (vela_global(-9223372036854775808, 'ffffffff-ffff-ffff-ffff-ffffffffffff')),
  (vela_global(9223372036854775807, '00000000-0000-0000-0000-000000000001')),
  (vela_global(0, '00000000-0000-0000-0100-000000000000'));
SELECT setseed(0.25);
INSERT INTO round_trip (v)
  SELECT CASE WHEN g % 2 = 0
              THEN vela_local(('x' || md5(random()::text))::bit(64)::bigint,
                              ('x' || md5(random()::text))::bit(64)::bigint)
              ELSE vela_global(('x' || md5(random()::text))::bit(64)::bigint, md5(random()::text)::uuid)
         END
    FROM generate_series(1, 2000) g;
SELECT count(*) AS values, count(*) FILTER (WHERE vela_send(v::text::vela) = vela_send(v)) AS read_back,
       count(*) FILTER (WHERE v::text::vela::text = v::text) AS written_back,
       max(length(v::text)) AS longest
  FROM round_trip;
SELECT v FROM round_trip WHERE n <= 7 ORDER BY n;
