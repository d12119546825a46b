-- What a client sees of each road out of the call boundary.
\getenv testmod VELA_TESTMOD
\set SHOW_CONTEXT never
CREATE FUNCTION testmod_value(bigint) RETURNS bigint AS :'testmod', 'testmod_value' LANGUAGE C STRICT;
CREATE FUNCTION testmod_deep_error(bigint) RETURNS bigint AS :'testmod', 'testmod_deep_error' LANGUAGE C STRICT;
CREATE FUNCTION testmod_fault(cstring) RETURNS bigint AS :'testmod', 'testmod_fault' LANGUAGE C STRICT;
CREATE FUNCTION testmod_host_error(bigint) RETURNS bigint AS :'testmod', 'testmod_host_error' LANGUAGE C STRICT;
CREATE FUNCTION testmod_bad_alloc() RETURNS bigint AS :'testmod', 'testmod_bad_alloc' LANGUAGE C;
CREATE FUNCTION testmod_live_objects() RETURNS bigint AS :'testmod', 'testmod_live_objects' LANGUAGE C;

SELECT testmod_value(41), testmod_value(NULL) IS NULL AS strict_null;
SELECT testmod_deep_error(25);
SELECT testmod_fault('the text of a fault, 100% literal: %s %d \n');
SELECT testmod_host_error(2000000000);
SELECT testmod_bad_alloc();
-- Each failure released what it had built, and the session goes on.
SELECT testmod_live_objects();

-- In a query over many rows, the first failing row ends the statement.
SELECT g, CASE WHEN g < 3 THEN testmod_value(g) ELSE testmod_deep_error(g) END
FROM generate_series(1, 5) g;

-- Caught in PL/pgSQL, each arrives with its SQLSTATE and message.
DO $$
DECLARE
    call text;
    state text;
    message text;
BEGIN
    FOREACH call IN ARRAY ARRAY['testmod_fault(''caught'')', 'testmod_deep_error(2)',
                                'testmod_host_error(1099511627776)', 'testmod_bad_alloc()'] LOOP
        BEGIN
            EXECUTE 'SELECT ' || call;
        EXCEPTION WHEN OTHERS THEN
            GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, message = MESSAGE_TEXT;
            RAISE NOTICE '% -> % %', call, state, message;
        END;
    END LOOP;
END
$$;
