package vela_test

import (
	"database/sql"
	"strings"
	"testing"

	"github.com/lib/pq"

	vela "github.com/velapg/vela-go"
	"github.com/velapg/vela-go/internal/testserver"
	"github.com/velapg/vela-go/pgxvela"
)

// database/sql with lib/pq, which sends parameters and reads results in text.
func openSQL(t *testing.T) *sql.DB {
	t.Helper()
	database := testserver.Database(t, "vela_go_sql_"+strings.ToLower(t.Name()))
	db, err := sql.Open("postgres", testserver.DSN(database))
	testserver.Must(t, err, "open")
	t.Cleanup(func() { db.Close() })
	return db
}

func TestDatabaseSQLRoundTrips(t *testing.T) {
	db := openSQL(t)
	texts := load(t).Texts()
	_, err := db.Exec("CREATE TABLE round_trip (n int, v vela)")
	testserver.Must(t, err, "create")
	for n, text := range texts {
		_, err := db.Exec("INSERT INTO round_trip VALUES ($1, $2)", n, vela.MustParse(text))
		testserver.Must(t, err, "insert %s", text)
	}
	rows, err := db.Query("SELECT v, v, v::text FROM round_trip ORDER BY n")
	testserver.Must(t, err, "select")
	defer rows.Close()
	n := 0
	for ; rows.Next(); n++ {
		var v vela.Vela
		var null vela.NullVela
		var server string
		testserver.Must(t, rows.Scan(&v, &null, &server), "scan")
		if server != texts[n] || v.String() != texts[n] || !null.Valid || null.Vela != v {
			t.Errorf("row %d: %s, %v, server %s, want %s", n, v, null, server, texts[n])
		}
	}
	testserver.Must(t, rows.Err(), "rows")
	if n != len(texts) {
		t.Fatalf("%d rows, not %d", n, len(texts))
	}
}

func TestDatabaseSQLNullsAndArrays(t *testing.T) {
	db := openSQL(t)
	var null vela.NullVela
	var isNull bool
	testserver.Must(t, db.QueryRow("SELECT $1::vela, $1::vela IS NULL", vela.NullVela{}).Scan(&null, &isNull), "NULL")
	if null.Valid || !isNull {
		t.Errorf("NULL came back as %v, %v", null, isNull)
	}
	var v vela.Vela
	if err := db.QueryRow("SELECT NULL::vela").Scan(&v); err == nil {
		t.Errorf("NULL scanned into a Vela: %s", v)
	}
	// Arrays through lib/pq's generic array, NULL elements as invalid NullVelas.
	sent := []vela.NullVela{{Vela: vela.MustParse("5:42"), Valid: true}, {}, {Vela: vela.MustParse("-1:01234567-89ab-cdef-0123-456789abcdef"), Valid: true}}
	var text string
	var back []vela.NullVela
	testserver.Must(t, db.QueryRow("SELECT $1::vela[]::text, $1::vela[]", pq.Array(sent)).Scan(&text, pq.Array(&back)), "array")
	if text != "{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef}" {
		t.Errorf("the server read %s", text)
	}
	if len(back) != len(sent) || back[0] != sent[0] || back[1].Valid || back[2] != sent[2] {
		t.Errorf("read back %v", back)
	}
}

// lib/pq sends a vela[] of more dimensions, but reads one dimension only: pgxvela.Array, a
// Scanner of the text form, reads any number.
func TestDatabaseSQLArraysOfMoreDimensions(t *testing.T) {
	db := openSQL(t)
	a, b := vela.MustParse("5:42"), vela.MustParse("-1:01234567-89ab-cdef-0123-456789abcdef")
	grid := [][]vela.NullVela{{{Vela: a, Valid: true}, {}, {Vela: b, Valid: true}}, {{}, {Vela: b, Valid: true}, {Vela: a, Valid: true}}}
	var text string
	var array pgxvela.Array
	testserver.Must(t, db.QueryRow("SELECT $1::vela[]::text, $1::vela[]", pq.Array(grid)).Scan(&text, &array), "a 2x3 array")
	if text != "{{5:42,NULL,-1:01234567-89ab-cdef-0123-456789abcdef},{NULL,-1:01234567-89ab-cdef-0123-456789abcdef,5:42}}" {
		t.Errorf("the server read %s", text)
	}
	var back [][]vela.NullVela
	testserver.Must(t, array.AssignTo(&back), "assign")
	if len(back) != 2 || len(back[0]) != 3 || len(back[1]) != 3 {
		t.Fatalf("read back %v", back)
	}
	for i := range grid {
		for j := range grid[i] {
			if back[i][j] != grid[i][j] {
				t.Errorf("at %d, %d: %v, not %v", i, j, back[i][j], grid[i][j])
			}
		}
	}
	var flat []vela.NullVela
	if err := db.QueryRow("SELECT $1::vela[]", pq.Array(grid)).Scan(pq.Array(&flat)); err == nil {
		t.Errorf("lib/pq read a 2x3 array as %v", flat)
	}
}
