-- The suite's database has the encoding it asked for.
SELECT getdatabaseencoding();
