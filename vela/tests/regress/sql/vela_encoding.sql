-- In an SQL_ASCII database the text that reaches vela_in is not checked by the server: bytes
-- that are not UTF-8 are the function's own argument error.
CREATE EXTENSION vela;
SELECT E'\xff'::vela;
SELECT E'5:\xff'::vela;
SELECT vela_in(E'a\xc3');
SELECT vela_in(E'5:7\xe2\x82');
-- Valid UTF-8 is read as usual; a letter is no number.
SELECT E'5:\xc3\xa9'::vela, E'5:7'::vela;
